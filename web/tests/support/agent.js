// Runs the built agent for the browser tests: a copy of the program beside its own settings
// file, started in a working folder of the test's, with TEMP and APPDATA in that folder too
// (under Wine, TEMP and APPDATA are those of the prefix).
// NURVO_AGENT_UNDER_WINE=1 runs nurvo_agent.exe under Wine instead.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const AGENT_PORT = 8000;
export const REPO_ROOT = path.resolve(import.meta.dirname, '../../..');

export function agent_under_wine() {
    return process.env.NURVO_AGENT_UNDER_WINE === '1';
}

export function agent_program() {
    if (process.env.NURVO_AGENT_EXE) return path.resolve(process.env.NURVO_AGENT_EXE);
    return path.join(REPO_ROOT, 'build/linux/bin/nurvo_agent');
}

/** Whether something accepts connections on 127.0.0.1:8000. */
export function port_in_use() {
    return new Promise((resolve) => {
        const socket = net.connect({ host: '127.0.0.1', port: AGENT_PORT });
        socket.setTimeout(1000);
        socket.once('connect', () => { socket.destroy(); resolve(true); });
        socket.once('timeout', () => { socket.destroy(); resolve(false); });
        socket.once('error', () => resolve(false));
    });
}

/** Who listens on the agent's port, as `ss` tells it (with the process where it may). */
export function port_holder() {
    try {
        const lines = execFileSync('ss', ['-Hltnp', `sport = :${AGENT_PORT}`], { encoding: 'utf8' }).trim();
        return lines || 'a listener that ss does not show';
    } catch {
        return 'a listener that cannot be named here (no ss from iproute2)';
    }
}

/** Waits until nothing listens on the agent's port; other suites use it too. */
export async function wait_until_port_free(limit_ms = 120_000) {
    const deadline = Date.now() + limit_ms;
    while (await port_in_use()) {
        if (Date.now() > deadline) {
            throw new Error(`127.0.0.1:${AGENT_PORT} stayed in use, by ${port_holder()}; ` +
                'run the tests in a network namespace of their own');
        }
        await sleep(200);
    }
}

/** Settings for a test agent: the given origins, every outside endpoint on loopback. */
export function test_settings(allowed_origins, overrides = {}) {
    return {
        api_key: 'AIzaTestKey-0123456789abcdefghijklmnopq',
        gemini_api_key_fallback: 'AIzaGeminiFallback-0123456789abcdefghij',
        allowed_origins,
        // Nothing listens on port 9 of loopback: every outbound call fails at once.
        firestore_base_url: 'http://127.0.0.1:9',
        gemini_base_url: 'http://127.0.0.1:9',
        speed_test_url: 'http://127.0.0.1:9/__down?bytes=2500000',
        anydesk_download_url: 'http://127.0.0.1:9/AnyDesk.exe',
        public_dns_address: '127.0.0.1',
        dns_check_host: 'localhost',
        ...overrides,
    };
}

/** The Unix path of the TEMP folder that Wine gives Windows programs in the current prefix. */
export function wine_temp_folder() {
    const quiet = { encoding: 'utf8', env: { ...process.env, WINEDEBUG: '-all' }, stdio: ['ignore', 'pipe', 'ignore'] };
    const windows_path = execFileSync('wine', ['cmd', '/c', 'echo %TEMP%'], quiet).trim();
    return execFileSync('winepath', ['-u', windows_path], quiet).trim();
}

export class Agent {
    constructor({ settings, temp_files = {} }) {
        this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'nurvo_browser_agent_'));
        this.install_folder = path.join(this.root, 'install');
        this.work_folder = path.join(this.root, 'work');
        // Wine gives a program the TEMP of its prefix's registry, whatever the Unix one says.
        this.temp_folder = agent_under_wine() ? wine_temp_folder() : path.join(this.root, 'temp');
        this.appdata_folder = path.join(this.root, 'appdata');
        for (const folder of [this.install_folder, this.work_folder, this.temp_folder, this.appdata_folder]) {
            fs.mkdirSync(folder, { recursive: true });
        }
        for (const [name, content] of Object.entries(temp_files)) {
            fs.writeFileSync(path.join(this.temp_folder, name), content);
        }
        const source = agent_program();
        this.program = path.join(this.install_folder, path.basename(source));
        fs.copyFileSync(source, this.program);
        fs.chmodSync(this.program, 0o755);
        this.settings = settings;
        fs.writeFileSync(path.join(this.install_folder, 'nurvo_agent_settings.json'),
            JSON.stringify(settings, null, 2));
        this.output = '';
        this.exit_code = undefined;
    }

    /** Starts the program once the port is free, and resolves when it answers HTTP. */
    async start(limit_ms = 90_000) {
        await wait_until_port_free();
        const under_wine = agent_under_wine();
        const env = { ...process.env };
        const windows_path = (folder) => (under_wine ? `Z:${folder.replaceAll('/', '\\')}` : folder);
        env.TEMP = windows_path(this.temp_folder);
        env.TMP = env.TEMP;
        env.APPDATA = windows_path(this.appdata_folder);
        if (under_wine) env.WINEDEBUG ??= '-all';
        const [command, args] = under_wine ? ['wine', [this.program]] : [this.program, []];
        this.child = spawn(command, args, { cwd: this.work_folder, env, stdio: ['ignore', 'pipe', 'pipe'] });
        this.exited = new Promise((resolve) => {
            this.child.once('exit', (code, signal) => {
                this.exit_code = code ?? signal;
                resolve(this.exit_code);
            });
        });
        for (const stream of [this.child.stdout, this.child.stderr]) {
            stream.setEncoding('utf8');
            stream.on('data', (text) => { this.output += text.replaceAll('\r', ''); });
        }
        const deadline = Date.now() + limit_ms;
        while (!(await this.answers())) {
            if (this.exit_code !== undefined) {
                throw new Error(`the agent ended (${this.exit_code}) before serving:\n${this.output}`);
            }
            if (Date.now() > deadline) throw new Error(`the agent did not start serving:\n${this.output}`);
            await sleep(100);
        }
    }

    /**
     * Whether the agent answers and is this one: another program on the port (another suite's
     * agent) would not grant this agent's first listed origin.
     */
    answers() {
        const origin = this.settings.allowed_origins?.[0];
        return new Promise((resolve) => {
            const request = http.get({
                host: '127.0.0.1', port: AGENT_PORT, path: '/__probe', timeout: 1000,
                headers: origin ? { Origin: origin } : {},
            }, (response) => {
                response.resume();
                resolve(!origin || response.headers['access-control-allow-origin'] === origin);
            });
            request.once('timeout', () => request.destroy(new Error('timed out')));
            request.once('error', () => resolve(false));
        });
    }

    /** Status of a request from no page at all (no Origin), e.g. to learn whether a route exists. */
    async status_of(method, route) {
        const response = await fetch(`http://127.0.0.1:${AGENT_PORT}${route}`, { method });
        await response.arrayBuffer();
        return response.status;
    }

    /** The repair bookings written so far, as the text of the request log ('' when absent). */
    bookings_text() {
        const file = path.join(this.work_folder, 'support_requests.txt');
        return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
    }

    /** Resolves with the exit code once the process has ended, or undefined after `limit_ms`. */
    async wait_for_exit(limit_ms) {
        if (!this.child) return undefined;
        // An unreferenced timer: a wait that the exit has ended must not hold the test run open.
        return Promise.race([this.exited, sleep(limit_ms, undefined, { ref: false })]);
    }

    async stop() {
        if (this.child && this.exit_code === undefined) {
            this.child.kill('SIGINT');
            if ((await this.wait_for_exit(5000)) === undefined) {
                this.child.kill('SIGKILL');
                await this.exited;
            }
        }
        // Wine's helper processes may hold the output pipes long after the program has ended.
        this.child?.stdout.destroy();
        this.child?.stderr.destroy();
        if (agent_under_wine()) await wait_until_port_free(30_000);
        fs.rmSync(this.root, { recursive: true, force: true });
    }
}
