// The stand-in server under heavy requests: each bench's rows print the p99 wait of small
// requests meanwhile against the target. QB_BENCH_SERVER_RUNS sets how many calls give a
// call's median time; QB_BENCH_SERVER_CASES (texts separated by commas) keeps the cases whose
// name holds one of them.
import { serverMain, startBenchServer } from "./harness";
import { semanticRows } from "./semantic";

const calls = Number(process.env.QB_BENCH_SERVER_RUNS ?? 3);
const only = (process.env.QB_BENCH_SERVER_CASES ?? "").split(",").filter(Boolean);

async function main() {
  console.log(`server: ${serverMain}`);
  const server = await startBenchServer();
  try {
    const met = await semanticRows(server, calls, only);
    if (!met) process.exitCode = 1;
  } finally {
    await server.stop();
  }
}

main().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
