#!/usr/bin/env node
// The peer for the sync benchmark: two PouchDB clients with their own
// in-memory databases, each in live replication (the defaults) with one
// database of the test server. Times a save on the first until the change
// shows in the second.
//
//   node peer.js URL [SAVES]
//
// URL is the server database with credentials
// (http://NAME:PASSWORD@127.0.0.1:PORT/DB). Prints one line
// "peer SAVES P50 P99" in milliseconds.
'use strict';

const PouchDB = require('pouchdb-core')
  .plugin(require('pouchdb-adapter-memory'))
  .plugin(require('pouchdb-adapter-http'))
  .plugin(require('pouchdb-replication'));

const url = process.argv[2];
const saves = Number(process.argv[3] || '100');

function percentile(values, p) {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.round(p * (sorted.length - 1)))];
}

async function main() {
  const remote = new PouchDB(url);
  await remote.info(); // creates the database
  const a = new PouchDB('peer-a', { adapter: 'memory' });
  const b = new PouchDB('peer-b', { adapter: 'memory' });
  const syncs = [a.sync(remote, { live: true, retry: true }), b.sync(remote, { live: true, retry: true })];
  const waiting = new Map();
  b.changes({ live: true, since: 'now', include_docs: true }).on('change', (change) => {
    const done = change.doc && waiting.get(change.doc.text);
    if (done) {
      waiting.delete(change.doc.text);
      done();
    }
  });
  const arrival = (text) => new Promise((resolve) => waiting.set(text, resolve));
  const idle = () => new Promise((resolve) => setTimeout(resolve, 50));

  let arrived = arrival('start');
  let rev = (await a.put({ _id: 'book', text: 'start' })).rev;
  await arrived;
  const latencies = [];
  for (let i = 0; i < saves; ++i) {
    await idle(); // both sides idle, feeds open
    const text = 'edit ' + i;
    arrived = arrival(text);
    const start = process.hrtime.bigint();
    rev = (await a.put({ _id: 'book', _rev: rev, text })).rev;
    await arrived;
    latencies.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  process.stdout.write(
    'peer ' + saves + ' ' + percentile(latencies, 0.5).toFixed(1) + ' ' + percentile(latencies, 0.99).toFixed(1) + '\n');
  syncs.forEach((s) => s.cancel());
  process.exit(0);
}

main().catch((error) => {
  process.stderr.write(String(error && error.stack || error) + '\n');
  process.exit(1);
});
