// Starts the devnet program ($TALOXEN_DEVNET_BIN) on free loopback ports and
// resolves once its ready line is out; stop() ends it by its own PID.
import { spawn } from "node:child_process";

export function startDevnet(extraArgs = []) {
  const bin = process.env.TALOXEN_DEVNET_BIN;
  if (!bin) throw new Error("TALOXEN_DEVNET_BIN names the devnet program");
  const child = spawn(bin, ["--free-ports", "--block-time", "0", ...extraArgs], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const devnet = { child, log: "", ready: null, stop: () => child.kill("SIGTERM") };
  child.stderr.on("data", (d) => {
    devnet.log = (devnet.log + d.toString()).slice(-20000);
  });
  return new Promise((resolve, reject) => {
    let out = "";
    const onExit = (code) => reject(new Error(`devnet exited (${code}):\n${devnet.log}`));
    child.on("exit", onExit);
    child.stdout.on("data", (d) => {
      out += d.toString();
      const end = out.indexOf("\n");
      if (end < 0 || devnet.ready) return;
      devnet.ready = JSON.parse(out.slice(0, end));
      child.off("exit", onExit);
      resolve(devnet);
    });
  });
}
