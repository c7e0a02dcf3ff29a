import type { Db } from "../db.js";
import type { VersionControlService } from "../service.js";
import { Catalog } from "./catalog.js";
import { ChangeRequests } from "./change-requests.js";
import { Commits } from "./commits.js";
import { Components } from "./components.js";

/** The store's parts over one database connection, one for each part of the router. */
export class SqliteService implements VersionControlService {
  readonly db: Db;
  readonly catalog: Catalog;
  readonly components: Components;
  readonly changeRequests: ChangeRequests;
  readonly commits: Commits;

  constructor(db: Db, demoSeed: (db: Db) => void, limits: { contentJsonChars?: number } = {}) {
    this.db = db;
    this.catalog = new Catalog(db, demoSeed);
    this.components = new Components(db);
    this.changeRequests = new ChangeRequests(db);
    this.commits = new Commits(db, limits);
  }
}
