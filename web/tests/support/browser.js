// Debian's Chromium driven by playwright-core, with the page origins treated as public ones so
// that the browser's local-network rules apply to the page's calls to the agent on loopback.
import { chromium } from 'playwright-core';

export const CHROMIUM_PATH = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

// Without the background-networking switches Chromium reaches out to Google's services.
const QUIET_SWITCHES = [
    '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/** Launches headless Chromium (a fresh profile) treating every `public_origins` as public. */
export function launch_browser(public_origins) {
    const overrides = public_origins.map((origin) => `${new URL(origin).host}=public`).join(',');
    return chromium.launch({
        executablePath: CHROMIUM_PATH,
        headless: true,
        args: [...QUIET_SWITCHES, `--ip-address-space-overrides=${overrides}`],
    });
}

/**
 * A browser context whose local-network permission for `origin` is 'granted' (as an operator's
 * policy grants it), 'denied' (as a user or a policy refuses it) or left alone ('prompt').
 */
export async function open_context(browser, origin, local_network) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    if (local_network === 'granted') {
        await context.grantPermissions(['local-network-access'], { origin });
    } else if (local_network === 'denied') {
        const page = await context.newPage();
        const session = await context.newCDPSession(page);
        // Scoped to this context: without its id the setting would reach the other contexts too.
        const { targetInfo } = await session.send('Target.getTargetInfo');
        for (const name of ['loopback-network', 'local-network']) {
            await session.send('Browser.setPermission', {
                permission: { name }, setting: 'denied', origin, browserContextId: targetInfo.browserContextId,
            });
        }
        await session.detach();
        await page.close();
    }
    return context;
}
