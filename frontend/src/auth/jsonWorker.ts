import { serveJobs } from "../workers/jobWorker";
import { parseJsonBytes } from "./jsonBytes";

serveJobs(parseJsonBytes);
