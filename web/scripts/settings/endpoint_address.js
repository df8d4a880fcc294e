// Rules for the address of the user's own OpenAI-compatible endpoint: one written
// form, whether it carries credentials, and whether it stays on this machine or network.

function parse(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return null;
  try {
    return new URL(trimmed.includes('://') ? trimmed : `http://${trimmed}`);
  } catch {
    return null;
  }
}

// The normalised address ("scheme://host[:port]/…/v1"), or "" when there is none.
export function normaliseEndpointUrl(text) {
  const url = parse(text);
  if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:') || !url.host) return '';
  const segments = url.pathname.split('/').filter(Boolean);
  while (segments.length && segments.at(-1).toLowerCase() === 'v1') segments.pop();
  segments.push('v1');
  return `${url.protocol}//${url.host}/${segments.join('/')}`;
}

export function hasCredentialsInUrl(text) {
  const url = parse(text);
  return Boolean(url && (url.username || url.password));
}

// Host names by which containers reach their host machine, and the domain of a
// Tailscale network's own names.
const localNames = new Set(['localhost', 'host.docker.internal', 'host.containers.internal']);
const tailnetSuffix = '.ts.net';

function isLocalIpv4(host) {
  const groups = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  if (!groups) return null;
  const [a, b, c, d] = groups.slice(1).map(Number);
  if ([a, b, c, d].some((group) => group > 255)) return false;
  return (
    a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) ||
    (a === 169 && b === 254) || (a === 100 && b >= 64 && b <= 127) || (a === 0 && b === 0 && c === 0 && d === 0)
  );
}

function isLocalIpv6(host) {
  if (host === '::1' || host === '::') return true;
  const first = host.split(':')[0];
  return /^f[cd][0-9a-f]{2}$/.test(first) || /^fe[89ab][0-9a-f]$/.test(first);
}

export function isLocalEndpoint(address) {
  const url = parse(address);
  let host = (url?.hostname ?? '').toLowerCase();
  if (!host) return false;
  if (host.startsWith('[') && host.endsWith(']')) host = host.slice(1, -1);
  if (localNames.has(host) || host.endsWith('.local') || host.endsWith(tailnetSuffix)) return true;
  const ipv4 = isLocalIpv4(host);
  if (ipv4 !== null) return ipv4;
  if (host.includes(':')) return isLocalIpv6(host);
  return false;
}
