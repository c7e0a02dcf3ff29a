import { launch, removeHome } from "./lib/harness";
const app = await launch();
try {
  for (const layout of ["auto", "fixed", "auto", "fixed"]) {
  const r = await app.session.executeAsync(`const [layout, done] = arguments;
    document.body.innerHTML = "";
    const t = performance.now();
    const box = document.createElement("div"); box.style.overflowX = "auto"; box.style.width = "1000px";
    const table = document.createElement("table"); table.style.width = "100%"; table.style.tableLayout = layout; table.style.fontFamily = "monospace";
    const body = document.createElement("tbody");
    for (let i = 0; i < 900; i++) {
      const tr = document.createElement("tr");
      for (let c = 0; c < 4; c++) { const td = document.createElement("td"); td.textContent = c < 2 ? String(i * 11) : c === 2 ? "+" : "    Step" + i + " := Step" + (i - 1) + " AND Sensor" + (i % 97) + "; // " + i;
        if (c < 2) { td.style.width = layout === "fixed" ? "4rem" : "1px"; td.style.whiteSpace = "nowrap"; } if (c === 3) td.style.whiteSpace = "pre-wrap"; tr.appendChild(td); }
      body.appendChild(tr);
    }
    table.appendChild(body); box.appendChild(table); document.body.appendChild(box);
    const built = performance.now() - t; box.offsetHeight; const laid = performance.now() - t;
    requestAnimationFrame(() => requestAnimationFrame(() => done({ layout, built, laid, painted: performance.now() - t })));`, [layout]);
  console.log(r);
  }
} finally { await app.stop(); removeHome(app.home); }
