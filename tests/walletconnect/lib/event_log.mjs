// An ordered record of named events with a bounded wait for one of them
// (shared by the dapp library and the Node wallet double).
export function createEventLog(owner = "") {
  const events = [];
  const waiters = new Set();
  return {
    events,
    record(name, payload = {}) {
      const entry = { name, ...payload };
      events.push(entry);
      for (const w of [...waiters]) w(entry);
      return entry;
    },
    // Resolves with the first matching event, recorded before or after the call.
    waitFor(name, predicate = () => true, timeoutMs = 20000) {
      const past = events.find((e) => e.name === name && predicate(e));
      if (past) return Promise.resolve(past);
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => {
          waiters.delete(waiter);
          reject(new Error(`${owner}no ${name} within ${timeoutMs} ms`));
        }, timeoutMs);
        const waiter = (e) => {
          if (e.name !== name || !predicate(e)) return;
          clearTimeout(timer);
          waiters.delete(waiter);
          resolve(e);
        };
        waiters.add(waiter);
      });
    },
  };
}
