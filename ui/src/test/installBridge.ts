// Runs before any module reads the injected settings.
import { installBridgeShim } from "./fakeBridge";

installBridgeShim();
