#!/usr/bin/env node
// A misbehaving CouchDB-like server for the sync memory probe.
//
//   node bigchanges.js rows COUNT   every changes request gets COUNT rows,
//                                   whatever its limit
//   node bigchanges.js endless      the database's answer never ends
//
// Listens on 127.0.0.1 only and prints "listening PORT".
'use strict';

const http = require('http');
const mode = process.argv[2];
const count = Number(process.argv[3] || '700000');

function json(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

function rows(req, res) {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  // After the first batch there is nothing more.
  if (new URL(req.url, 'http://x').searchParams.get('since') !== '0') {
    res.end('{"results":[],"last_seq":' + count + '}');
    return;
  }
  let seq = 0;
  res.write('{"results":[\n');
  const more = () => {
    let piece = '';
    while (seq < count && piece.length < 256 * 1024) {
      ++seq;
      const hex = seq.toString(16).padStart(12, '0').toUpperCase();
      piece += (seq > 1 ? ',\n' : '') + '{"seq":' + seq + ',"id":"00000000-0000-4000-8000-' + hex +
        '","changes":[{"rev":"1-' + (seq % 997) + '"}]}';
    }
    if (seq >= count) {
      res.end(piece + '\n],\n"last_seq":' + seq + '}\n');
      return;
    }
    if (res.write(piece))
      setImmediate(more);
    else
      res.once('drain', more);
  };
  more();
}

function endless(res) {
  res.writeHead(200, { 'Content-Type': 'application/json' });
  const piece = Buffer.alloc(256 * 1024, ' ');
  const more = () => {
    while (res.write(piece)) {}
    res.once('drain', more);
  };
  res.on('close', () => res.removeAllListeners('drain'));
  more();
}

const server = http.createServer((req, res) => {
  const path = req.url.split('?')[0];
  if (path.endsWith('/_changes'))
    return rows(req, res);
  if (path.includes('/_local/'))
    return req.method === 'PUT' ? json(res, 201, { ok: true, rev: '1-a' }) : json(res, 404, { error: 'not_found' });
  if (path.endsWith('/_bulk_get'))
    return json(res, 200, { results: [] });
  if (mode === 'endless')
    return endless(res);
  json(res, 200, { db_name: 'tomely' });
});
server.listen(0, '127.0.0.1', () => process.stdout.write('listening ' + server.address().port + '\n'));
process.on('SIGTERM', () => process.exit(0));
