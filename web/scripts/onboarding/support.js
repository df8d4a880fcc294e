// The maker's support address, a build setting (TARNO_SUPPORT_ADDRESS when the page is built).
/* global __TARNO_SUPPORT_ADDRESS__ */
export const supportAddress =
  typeof __TARNO_SUPPORT_ADDRESS__ === 'string' ? __TARNO_SUPPORT_ADDRESS__ : 'support@tarno.example';

export function fillSupportAddresses(root = document) {
  for (const code of root.querySelectorAll('[data-support-address]')) code.textContent = supportAddress;
}
