// Prints the C++ figures (Google Benchmark JSON) beside noble's and the ratio,
// then every benchmark taken on both crypto paths (argument vector:0 is the
// portable code, vector:1 the AVX2 code) side by side.
//   node compare.mjs <cpp.json> <noble.json>
import { readFileSync } from 'node:fs';

const [cppFile, nobleFile] = process.argv.slice(2);
const cpp = JSON.parse(readFileSync(cppFile, 'utf8'));
const noble = JSON.parse(readFileSync(nobleFile, 'utf8'));

const toNs = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
const cppNs = {};
const cppCpuNs = {};
for (const b of cpp.benchmarks) {
  if (b.run_type === 'aggregate' && b.aggregate_name !== 'median') continue;
  const name = b.run_name ?? b.name;
  cppNs[name.replace(/^BM_/, '')] = b.real_time * toNs[b.time_unit];
  cppCpuNs[name.replace(/^BM_/, '')] = b.cpu_time * toNs[b.time_unit];
}

// What a user gets: the vector path where a benchmark ran on both.
const active = (name) => cppNs[`${name}/vector:1`] ?? cppNs[name];

const show = (ns) =>
  ns >= 1e6 ? `${(ns / 1e6).toFixed(2)} ms` : ns >= 1e3 ? `${(ns / 1e3).toFixed(1)} us` : `${ns.toFixed(0)} ns`;
const rows = [['operation', 'C++ core', 'noble (Node)', 'speed-up']];
for (const [name, jsNs] of Object.entries(noble)) {
  const ours = active(name);
  rows.push([name, ours === undefined ? '-' : show(ours), show(jsNs), ours === undefined ? '-' : `${(jsNs / ours).toFixed(1)}x`]);
}
const print = (table) => {
  const widths = table[0].map((_, i) => Math.max(...table.map((r) => r[i].length)));
  for (const r of table) console.log(r.map((cell, i) => (i ? cell.padStart(widths[i]) : cell.padEnd(widths[i]))).join('  '));
};
print(rows);

// Wall time, then the main thread's CPU time (a shared machine inflates the
// first, not the second; tree builds report their all-thread CPU as counters).
const paths = [['operation (C++ core)', 'portable', 'vector (AVX2)', 'speed-up', 'CPU portable', 'CPU vector', 'CPU speed-up']];
for (const [name, portable] of Object.entries(cppNs)) {
  if (!name.includes('vector:0')) continue;
  const other = name.replace('vector:0', 'vector:1');
  const vector = cppNs[other];
  if (vector === undefined) continue;
  const [cpuPortable, cpuVector] = [cppCpuNs[name], cppCpuNs[other]];
  paths.push([name.replace('/vector:0', ''), show(portable), show(vector), `${(portable / vector).toFixed(2)}x`,
    show(cpuPortable), show(cpuVector), `${(cpuPortable / cpuVector).toFixed(2)}x`]);
}
if (paths.length > 1) {
  console.log('');
  print(paths);
}
