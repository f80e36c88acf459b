// The PC check answer as rows of a readable table: what was measured, the reading, and a
// status that shows the agent's own status words with their meaning.

// The agent's words for the probes, with what a technician should make of them.
const STATUS_WORDS = {
    disk_health: {
        '정상': ['ok', 'normal'],
        '경고': ['warn', 'a disk reports a warning'],
        '위험': ['bad', 'a disk reports it is unhealthy'],
        '조회 불가': ['info', 'no health information'],
        '조회 실패': ['warn', 'query failed'],
    },
    dns_status: {
        '정상': ['ok', 'names resolve'],
        '오류': ['bad', 'names do not resolve'],
    },
    printer_status: {
        '정상 작동 중': ['ok', 'running'],
        '정지됨': ['warn', 'stopped'],
        '조회 실패': ['warn', 'query failed'],
        'Unknown': ['info', 'not a Windows PC'],
    },
};

function word_status(key, word) {
    const known = STATUS_WORDS[key][word];
    return known ? { tone: known[0], note: known[1] } : { tone: 'warn', note: 'unrecognised status' };
}

function level(value, warn_from, bad_from) {
    if (typeof value !== 'number') return 'info';
    if (value >= bad_from) return 'bad';
    if (value >= warn_from) return 'warn';
    return 'ok';
}

const TONE_WORDS = { ok: 'good', warn: 'check', bad: 'problem', info: 'note' };

// Readings the agent rounds to one decimal are shown with it (16.0 GB), as JSON loses it.
function number(value, unit = '', decimals = 0) {
    if (typeof value !== 'number') return '—';
    return `${value.toFixed(decimals)}${unit}`;
}

/** Rows { key, label, reading, status_word, note, tone } for the metrics of a PC check. */
export function describe_pc_check(metrics) {
    const m = metrics ?? {};
    const row = (key, label, reading, tone, note = '', status_word = TONE_WORDS[tone]) =>
        ({ key, label, reading, status_word, note, tone });
    const worded = (key, label) => {
        const word = typeof m[key] === 'string' ? m[key] : '—';
        const { tone, note } = word_status(key, word);
        // The agent's own word is the reading; the status column says what it means.
        return row(key, label, word, tone, note);
    };
    const no_ping = m.ping_ms === 999;
    const ping_tone = no_ping ? 'bad' : level(m.ping_ms, 100, 300);
    const uptime_tone = level(m.uptime_hours, 168, 720);
    return [
        row('cpu_usage', 'Processor load', number(m.cpu_usage, ' %', 1), level(m.cpu_usage, 70, 90)),
        row('ram', 'Memory in use',
            `${number(m.ram_used_percent, ' %', 1)} of ${number(m.ram_total_gb, ' GB', 1)}`,
            level(m.ram_used_percent, 80, 90)),
        row('disk', 'System disk',
            `${number(m.disk_used_percent, ' %', 1)} used, ${number(m.disk_free_gb, ' GB', 1)} free ` +
            `of ${number(m.disk_total_gb, ' GB', 1)}`,
            level(m.disk_used_percent, 80, 90)),
        worded('disk_health', 'Disk health'),
        row('drive_type', 'Drive type', m.drive_type ?? '—', m.drive_type === 'HDD' ? 'warn' : 'ok',
            m.drive_type === 'HDD' ? 'a hard disk, slower than an SSD' : ''),
        row('startup_count', 'Startup programs', number(m.startup_count), level(m.startup_count, 10, 20)),
        row('uptime_hours', 'Time since start-up', number(m.uptime_hours, ' h', 1), uptime_tone,
            uptime_tone === 'ok' || uptime_tone === 'info' ? '' : 'a restart is due'),
        row('ping_ms', 'Network latency', no_ping ? 'no answer' : number(m.ping_ms, ' ms'), ping_tone,
            no_ping ? 'the latency probe failed' : ''),
        worded('dns_status', 'DNS'),
        worded('printer_status', 'Print spooler'),
    ];
}

/** Hardware facts for a booking, gathered from a PC check. */
export function specs_from_pc_check(metrics) {
    if (!metrics) return {};
    const specs = {};
    if (typeof metrics.cpu_usage === 'number') specs.cpu = `load ${number(metrics.cpu_usage, ' %', 1)}`;
    if (typeof metrics.ram_total_gb === 'number') specs.ram = number(metrics.ram_total_gb, ' GB', 1);
    if (typeof metrics.drive_type === 'string') specs.drive = metrics.drive_type;
    if (typeof metrics.disk_free_gb === 'number' && typeof metrics.disk_total_gb === 'number') {
        specs.space = `${number(metrics.disk_free_gb, ' GB', 1)} free of ${number(metrics.disk_total_gb, ' GB', 1)}`;
    }
    return specs;
}
