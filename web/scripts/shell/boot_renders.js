// Renders that many boot steps ask for (the setup panel, the card prices, the glossary
// labels): while the page boots, each request only notes its arguments, and each render
// runs once when the boot ends, with the arguments of its last request. After the boot
// every request renders at once.
let held = null;

export function holdRendersUntilBooted() {
  held ??= new Map();
}

// The render as features call it: held while the page boots.
export function heldWhileBooting(render) {
  return (...args) => {
    if (!held) return render(...args);
    // The last request decides both the arguments and the place in the order.
    held.delete(render);
    held.set(render, args);
    return undefined;
  };
}

export function releaseBootRenders() {
  const pending = held;
  held = null;
  for (const [render, args] of pending ?? []) {
    try {
      const done = render(...args);
      if (typeof done?.then === 'function') done.then(null, (error) => console.error('[boot] render failed:', error));
    } catch (error) {
      // One failing render leaves the others and the boot's end alone.
      console.error('[boot] render failed:', error);
    }
  }
}
