// kvo-call kept running for a benchmark: one JSON request per line on its
// input, one answer per line on its output, answered in order.
//
//   const kc = new KvoCall("build/release/tools/kvo-call");
//   await kc.call("ensure_library_dirs", { rootDir });
//   kc.close();

import { spawn } from "node:child_process";
import readline from "node:readline";

export class KvoCall {
  constructor(bin) {
    this.proc = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
    this.pending = [];
    // A tool that stops leaves no request waiting for ever.
    this.proc.on("exit", (code) => {
      for (const w of this.pending.splice(0)) w.reject(new Error(`kvo-call exited with ${code}`));
    });
    readline.createInterface({ input: this.proc.stdout }).on("line", (line) => {
      const waiter = this.pending.shift();
      const reply = JSON.parse(line);
      if ("error" in reply) waiter.reject(new Error(reply.error));
      else waiter.resolve(reply.ok);
    });
  }

  /** Resolves with the command's result; rejects with its error message. */
  call(cmd, args) {
    return new Promise((resolve, reject) => {
      this.pending.push({ resolve, reject });
      this.proc.stdin.write(JSON.stringify({ cmd, args }) + "\n");
    });
  }

  close() {
    this.proc.stdin.end();
  }
}
