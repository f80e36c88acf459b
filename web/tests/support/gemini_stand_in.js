// A loopback stand-in for Gemini's generateContent: answers with the reply that the test
// chooses for each request, and keeps the requests so that tests can look at what arrived.
import http from 'node:http';

export class GeminiStandIn {
    constructor(reply_for) {
        this.reply_for = reply_for;
        this.requests = [];
    }

    async start() {
        this.server = http.createServer((request, response) => {
            const chunks = [];
            request.on('data', (chunk) => chunks.push(chunk));
            request.on('end', () => {
                let body = null;
                try {
                    body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
                } catch {
                    // Kept as null: the test sees that the agent sent no JSON.
                }
                const record = { method: request.method, url: request.url, headers: request.headers, body };
                this.requests.push(record);
                const { status = 200, json } = this.reply_for(record);
                response.writeHead(status, { 'Content-Type': 'application/json' });
                response.end(JSON.stringify(json));
            });
        });
        await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
        this.base_url = `http://127.0.0.1:${this.server.address().port}`;
        return this;
    }

    close() {
        this.server?.closeAllConnections();
        return new Promise((resolve) => this.server ? this.server.close(() => resolve()) : resolve());
    }
}

/** A successful generateContent answer carrying `text`. */
export function generated_text(text) {
    return { json: { candidates: [{ content: { role: 'model', parts: [{ text }] }, finishReason: 'STOP' }] } };
}

/** An error answer of the API. */
export function api_error(status, status_name, message) {
    return { status, json: { error: { code: status, message, status: status_name } } };
}
