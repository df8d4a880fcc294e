// The own endpoint's address rules: one written form, credentials in the address, and
// which hosts count as on this machine or network.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { hasCredentialsInUrl, isLocalEndpoint, normaliseEndpointUrl } from '../../web/scripts/settings/endpoint_address.js';

test('cases: normaliseEndpointUrl', () => {
  const cases = [
    ['', ''],
    ['   ', ''],
    ['localhost:11434', 'http://localhost:11434/v1'],
    ['  http://localhost:11434  ', 'http://localhost:11434/v1'],
    ['http://host:8080/v1/', 'http://host:8080/v1'],
    ['http://host/V1', 'http://host/v1'],
    ['http://host/v1/v1', 'http://host/v1'],
    ['https://api.example.com/api', 'https://api.example.com/api/v1'],
    ['https://api.example.com//api//v1//', 'https://api.example.com/api/v1'],
    ['http://user:secret@host:1234/v1?x=1#frag', 'http://host:1234/v1'],
    ['http://[fd12::1]:8080', 'http://[fd12::1]:8080/v1'],
    ['ftp://host/v1', ''],
    ['http://', ''],
    ['http://256.1.1.1/', ''],
  ];
  for (const [input, expected] of cases) assert.equal(normaliseEndpointUrl(input), expected, JSON.stringify(input));
});

test('cases: hasCredentialsInUrl', () => {
  const cases = [
    ['', false],
    ['http://host/v1', false],
    ['http://user@host/v1', true],
    ['user:pw@localhost:11434', true],
    ['https://:token@host', true],
    ['http://[::1', false],
  ];
  for (const [input, expected] of cases) assert.equal(hasCredentialsInUrl(input), expected, input);
});

test('cases: isLocalEndpoint', () => {
  const cases = [
    ['http://localhost:11434/v1', true],
    ['http://LOCALHOST/v1', true],
    ['http://host.docker.internal:8000/v1', true],
    ['http://host.containers.internal/v1', true],
    ['http://studio.local/v1', true],
    ['http://gpu-box.tail1234.ts.net/v1', true],
    ['http://127.0.0.1/v1', true],
    ['http://10.1.2.3/v1', true],
    ['http://172.15.0.1/v1', false],
    ['http://172.16.0.1/v1', true],
    ['http://172.31.255.255/v1', true],
    ['http://172.32.0.1/v1', false],
    ['http://192.168.1.20/v1', true],
    ['http://169.254.3.4/v1', true],
    ['http://100.63.0.1/v1', false],
    ['http://100.64.0.1/v1', true],
    ['http://100.127.255.255/v1', true],
    ['http://100.128.0.1/v1', false],
    ['http://0.0.0.0/v1', true],
    ['http://8.8.8.8/v1', false],
    ['http://[::1]:8080/v1', true],
    ['http://[::]/v1', true],
    ['http://[fd12::1]/v1', true],
    ['http://[fc00::1]/v1', true],
    ['http://[fe80::1]/v1', true],
    ['http://[febf::1]/v1', true],
    ['http://[fec0::1]/v1', false],
    ['http://[2001:db8::1]/v1', false],
    ['https://api.example.com/v1', false],
    ['not a url at all', false],
    ['', false],
  ];
  for (const [input, expected] of cases) assert.equal(isLocalEndpoint(input), expected, input);
});
