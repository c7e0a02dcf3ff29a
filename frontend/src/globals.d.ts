declare const __QB_DEFAULT_API_BASE_URL__: string;
declare const __QB_DEV_SERVER_URL__: string;
declare const __QB_DEMO_USERS__: string[];
declare const __QB_DEMO_PASSWORD__: string;
