import { bootPage } from './shell/boot.js';

// A module script runs before DOMContentLoaded fires, so the listener never misses it.
document.addEventListener('DOMContentLoaded', bootPage, { once: true });
