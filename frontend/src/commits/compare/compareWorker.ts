import { serveJobs } from "../../workers/jobWorker";
import { runJob, type Job } from "./jobs";

serveJobs((job: Job) => runJob(job.name, job.args));
