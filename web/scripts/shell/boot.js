export function bootPage() {
  // Tests and the benchmark wait for this marker.
  document.documentElement.dataset.booted = 'true';
}
