// Every test file: the testing library's waits allow for a busy machine (parallel builds),
// where what usually takes milliseconds can take seconds. They still end at once on success.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
