// A small static server for the technician's page: `node web/serve.js [port]` serves it on
// 127.0.0.1 only. The agent must list the printed origin in its allowed_origins.
import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const PAGE_FOLDER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'technician_page');

const MEDIA_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.png': 'image/png',
    '.svg': 'image/svg+xml',
    '.ico': 'image/x-icon',
};

async function answer(request, response, folder) {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
        response.writeHead(405, { Allow: 'GET, HEAD' }).end();
        return;
    }
    let relative;
    try {
        relative = decodeURIComponent(new URL(request.url, 'http://page').pathname);
    } catch {
        response.writeHead(400).end();
        return;
    }
    if (relative.endsWith('/')) relative += 'index.html';
    const file = path.join(folder, path.normalize(relative));
    // Only files inside the page's folder are served.
    if (!file.startsWith(folder + path.sep)) {
        response.writeHead(404).end();
        return;
    }
    try {
        const content = await fs.readFile(file);
        response.writeHead(200, {
            'Content-Type': MEDIA_TYPES[path.extname(file)] ?? 'application/octet-stream',
            'Cache-Control': 'no-store',
            'X-Content-Type-Options': 'nosniff',
        });
        response.end(request.method === 'HEAD' ? undefined : content);
    } catch {
        response.writeHead(404).end();
    }
}

/** Serves `folder` on 127.0.0.1:`port` (0: any free port); resolves to the listening server. */
export function serve_page({ port = 0, folder = PAGE_FOLDER } = {}) {
    const server = http.createServer((request, response) => {
        answer(request, response, folder).catch(() => response.destroy());
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => resolve(server));
    });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
    const server = await serve_page({ port: Number(process.argv[2] ?? 8080) });
    console.log(`Serving the technician's page at http://127.0.0.1:${server.address().port}/`);
}
