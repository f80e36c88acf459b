import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { describe_pc_check, specs_from_pc_check } from '../../technician_page/pc_check_view.js';

const HEALTHY = {
    cpu_usage: 12.5, ram_total_gb: 16.0, ram_used_percent: 41.2, disk_total_gb: 500.0, disk_free_gb: 100.0,
    disk_used_percent: 80.0, disk_health: '정상', drive_type: 'SSD', startup_count: 8, uptime_hours: 5.5,
    ping_ms: 23, dns_status: '정상', printer_status: '정상 작동 중',
};

const by_key = (metrics) => Object.fromEntries(describe_pc_check(metrics).map((row) => [row.key, row]));

describe('describe_pc_check', () => {
    test('every reading appears once, in a fixed order, with units and one decimal where the agent rounds', () => {
        const rows = describe_pc_check(HEALTHY);
        assert.deepEqual(rows.map((row) => [row.key, row.reading]), [
            ['cpu_usage', '12.5 %'],
            ['ram', '41.2 % of 16.0 GB'],
            ['disk', '80.0 % used, 100.0 GB free of 500.0 GB'],
            ['disk_health', '정상'],
            ['drive_type', 'SSD'],
            ['startup_count', '8'],
            ['uptime_hours', '5.5 h'],
            ['ping_ms', '23 ms'],
            ['dns_status', '정상'],
            ['printer_status', '정상 작동 중'],
        ]);
    });

    test('the agent\'s status words are the readings, with their meaning and tone', () => {
        const cases = [
            ['disk_health', '위험', 'bad', 'a disk reports it is unhealthy'],
            ['disk_health', '경고', 'warn', 'a disk reports a warning'],
            ['disk_health', '조회 불가', 'info', 'no health information'],
            ['dns_status', '오류', 'bad', 'names do not resolve'],
            ['printer_status', '정지됨', 'warn', 'stopped'],
            ['printer_status', 'Unknown', 'info', 'not a Windows PC'],
            ['printer_status', '새 상태', 'warn', 'unrecognised status'],
        ];
        for (const [key, word, tone, note] of cases) {
            const row = by_key({ ...HEALTHY, [key]: word })[key];
            assert.deepEqual([row.reading, row.tone, row.note], [word, tone, note], `${key} ${word}`);
        }
    });

    test('measured values get a tone at their thresholds', () => {
        const cases = [
            [{ cpu_usage: 69.9 }, 'cpu_usage', 'ok'], [{ cpu_usage: 70.0 }, 'cpu_usage', 'warn'],
            [{ cpu_usage: 90.0 }, 'cpu_usage', 'bad'], [{ disk_used_percent: 95.0 }, 'disk', 'bad'],
            [{ ping_ms: 150 }, 'ping_ms', 'warn'], [{ uptime_hours: 200.0 }, 'uptime_hours', 'warn'],
            [{ drive_type: 'HDD' }, 'drive_type', 'warn'],
        ];
        for (const [change, key, tone] of cases) {
            assert.equal(by_key({ ...HEALTHY, ...change })[key].tone, tone, JSON.stringify(change));
        }
    });

    test('a failed latency probe (999) reads as no answer', () => {
        const row = by_key({ ...HEALTHY, ping_ms: 999 }).ping_ms;
        assert.deepEqual([row.reading, row.tone, row.note], ['no answer', 'bad', 'the latency probe failed']);
    });

    test('missing members show a dash instead of breaking the table', () => {
        const rows = describe_pc_check({});
        assert.equal(rows.length, 10);
        assert.equal(by_key({}).ram.reading, '— of —');
        assert.equal(by_key({}).dns_status.reading, '—');
    });
});

test('booking facts come from the PC check, and nothing is made up without one', () => {
    assert.deepEqual(specs_from_pc_check(HEALTHY), {
        cpu: 'load 12.5 %', ram: '16.0 GB', drive: 'SSD', space: '100.0 GB free of 500.0 GB',
    });
    assert.deepEqual(specs_from_pc_check(null), {});
});
