// A release server for walks that take the real service through an update:
// the release list in GitHub's release JSON at the repository's path (and
// at the product API's mirror path), each installer under the repository's
// download prefix, redirected to a blob path as GitHub does. HTTPS with a
// certificate of its own for "localhost"; the folder in `trusted` holds it
// under OpenSSL's hashed name, for SSL_CERT_DIR of the service.
//
// A download can be held after its first part until the test lets it go,
// so that a page can be seen in the middle of it without guessing times.
import https from 'node:https';
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// The updater's built-in release repository and publisher.
const owner = 'orlix-net', repository = 'orlix-windows', publisher = 'orlix-net';
const listPaths = [`/repos/${owner}/${repository}/releases`, '/api/v1/client/releases'];

export const sha256 = data => createHash('sha256').update(data).digest('hex');

function certificate(dir) {
  mkdirSync(dir, { recursive: true });
  const key = join(dir, 'key.pem'), cert = join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  const trusted = join(dir, 'trusted');
  mkdirSync(trusted);
  const hash = execFileSync('openssl', ['x509', '-hash', '-noout', '-in', cert], { encoding: 'utf8' }).trim();
  writeFileSync(join(trusted, `${hash}.0`), readFileSync(cert));
  return { key: readFileSync(key), cert: readFileSync(cert), trusted };
}

// Starts the server in `dir` (its certificate goes there). Releases are
// published with `publish`; `requests` lists the paths asked for.
export async function startReleaseServer(dir) {
  const tls = certificate(dir);
  let releases = [], gate = null;
  const requests = [];
  const server = https.createServer({ key: tls.key, cert: tls.cert }, async (req, res) => {
    const path = new URL(req.url, 'https://localhost').pathname;
    requests.push(path);
    if (req.method !== 'GET') return res.writeHead(405).end();
    if (listPaths.includes(path)) {
      return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(releases.map(r => r.json)));
    }
    const rel = releases.find(r => r.download === path || r.blob === path);
    if (!rel) return res.writeHead(404).end();
    if (path === rel.download) return res.writeHead(302, { location: url + rel.blob }).end();
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': rel.payload.length });
    const held = gate;
    if (!held) return res.end(rel.payload);
    const first = Math.floor(rel.payload.length * held.part);
    res.write(rel.payload.subarray(0, first));
    held.reached();
    await held.open;
    res.end(rel.payload.subarray(first));
  });
  await new Promise((ok, fail) => server.once('error', fail).listen(0, '127.0.0.1', ok));
  const url = `https://localhost:${server.address().port}`;

  return {
    url,
    trusted: tls.trusted,
    requests,
    // Replaces the list: one release per entry, newest first, each with one
    // installer asset. `digest` overrides the payload's own (a tampered
    // release).
    publish(entries) {
      releases = entries.map(({ version, payload, digest = sha256(payload), notes = '' }) => {
        const name = `ORLIX.net-Setup-${version}.exe`;
        const download = `/${owner}/${repository}/releases/download/v${version}/${name}`;
        return {
          payload, download, blob: `/blobs/${version}`,
          json: {
            tag_name: `v${version}`, body: notes, author: { login: publisher }, draft: false, prerelease: false,
            assets: [{ name, uploader: { login: publisher }, browser_download_url: url + download,
              size: payload.length, digest: `sha256:${digest}` }],
          },
        };
      });
    },
    // Holds the next downloads after `part` of their bytes. Returns a
    // promise for the first part having been sent, and the function that
    // lets the rest go.
    hold(part) {
      let reached, open;
      const sent = new Promise(r => { reached = r; });
      gate = { part, reached, open: new Promise(r => { open = r; }) };
      return { sent, letGo: () => { gate = null; open(); } };
    },
    close: () => new Promise(r => { server.closeAllConnections(); server.close(r); }),
  };
}
