// One headless wallet program (--session) for the reliability checks.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

/** One headless wallet program; requests one at a time, answers by id. */
export class Runner {
  constructor(binary, env) {
    this.child = spawn(binary, ['--session'], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.waiting = new Map();
    this.nextId = 1;
    this.stderr = '';
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
    this.child.stderr.on('data', (chunk) => {
      this.stderr = (this.stderr + chunk).slice(-4000);
    });
    this.child.stdin.on('error', () => {}); // a killed program closes its end
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const answer = JSON.parse(line);
      const waiter = this.waiting.get(answer.id);
      if (!waiter) return; // an event
      this.waiting.delete(answer.id);
      waiter(answer);
    });
    this.exited.then(() => {
      this.ended = true;
      for (const waiter of this.waiting.values()) waiter({ ok: false, killed: true });
      this.waiting.clear();
    });
  }

  /** {ok, result} or {ok:false, error}, or {ok:false, killed:true} when the program died first. */
  request(command, args = {}) {
    // A request after the end (a kill between two requests) is answered at
    // once, or it would wait forever.
    if (this.ended) return Promise.resolve({ ok: false, killed: true });
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.child.stdin.write(`${JSON.stringify({ id, command, args })}\n`);
    });
  }

  /** The result, or a thrown error naming the command. */
  async call(command, args = {}) {
    const answer = await this.request(command, args);
    if (!answer.ok) {
      throw new Error(`${command}: ${answer.killed ? 'the program ended' : answer.error} ${this.stderr}`);
    }
    return answer.result;
  }

  kill() {
    this.child.kill('SIGKILL');
    return this.exited;
  }

  async end() {
    this.child.stdin.end();
    const { code } = await this.exited;
    assert.equal(code, 0, `a checking program ended with ${code}: ${this.stderr}`);
  }
}
