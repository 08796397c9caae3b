#!/usr/bin/env node
// An in-memory CouchDB-compatible server for the sync tests and benchmark.
//
//   node server.js --port 0 --admin NAME:PASSWORD [--log] [--log-ends]
//                  [--slow SUFFIX:MS] [--fail-feed STATUS]
//
// Listens on 127.0.0.1 only. Prints "listening PORT" once it accepts
// requests; with --log, one line "METHOD URL" for every request as it
// arrives, so a test can act in the middle of a sync run. Everything lives in
// memory and is gone when the process ends. --slow holds every request
// whose path ends in SUFFIX (such as _bulk_docs) MS milliseconds before
// handling it. --log-ends adds a line "closed METHOD URL" when a request's
// answer is complete or its connection is gone, so a test can count the
// requests open at once. --fail-feed answers every long poll of a changes
// feed with STATUS.
'use strict';

const http = require('http');
const express = require('express');
const expressPouchDB = require('express-pouchdb');
const PouchDB = require('pouchdb-core')
  .plugin(require('pouchdb-adapter-memory'))
  .plugin(require('pouchdb-adapter-http'))
  .plugin(require('pouchdb-mapreduce'))
  .plugin(require('pouchdb-replication'))
  .defaults({ adapter: 'memory' });

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const port = Number(option('--port', '0'));
const admin = option('--admin', 'admin:admin');
const logRequests = process.argv.includes('--log');
const logEnds = process.argv.includes('--log-ends');
const failFeed = Number(option('--fail-feed', '0'));
const slow = option('--slow', ':0');
const slowSuffix = slow.slice(0, slow.lastIndexOf(':'));
const slowMs = Number(slow.slice(slow.lastIndexOf(':') + 1));
const separator = admin.indexOf(':');
const adminName = admin.slice(0, separator);
const adminPassword = admin.slice(separator + 1);

const couch = expressPouchDB(PouchDB, { mode: 'fullCouchDB', inMemoryConfig: true, logPath: '/dev/null' });

function isAdminRequest(req) {
  const header = req.headers.authorization || '';
  if (!header.startsWith('Basic '))
    return false;
  const decoded = Buffer.from(header.slice(6), 'base64').toString('utf8');
  return decoded === adminName + ':' + adminPassword;
}

const app = express();
app.use((req, res, next) => {
  if (logRequests)
    process.stdout.write(req.method + ' ' + req.originalUrl + '\n');
  if (logEnds) {
    let ended = false;
    const end = () => {
      if (!ended)
        process.stdout.write('closed ' + req.method + ' ' + req.originalUrl + '\n');
      ended = true;
    };
    res.on('finish', end);
    res.on('close', end);
  }
  if (failFeed && req.query.feed === 'longpoll') {
    res.status(failFeed).json({ error: 'unavailable', reason: 'The feed is switched off.' });
    return;
  }
  if (slowMs > 0 && slowSuffix && req.path.endsWith(slowSuffix))
    setTimeout(next, slowMs);
  else
    next();
});
// Creating or deleting a database is for server admins. Without this guard a
// non-admin request takes the whole server down.
app.use((req, res, next) => {
  const isDatabasePath = /^\/[a-z][^/]*\/?$/.test(req.path);
  if ((req.method === 'PUT' || req.method === 'DELETE') && isDatabasePath && !isAdminRequest(req)) {
    res.status(401).json({ error: 'unauthorized', reason: 'You are not a server admin.' });
    return;
  }
  next();
});
app.use(couch);

couch.couchConfig.set('admins', adminName, adminPassword, () => {
  const server = http.createServer(app);
  server.listen(port, '127.0.0.1', () => {
    process.stdout.write('listening ' + server.address().port + '\n');
  });
});

process.on('SIGTERM', () => process.exit(0));
