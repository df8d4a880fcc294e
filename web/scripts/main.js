// The text boot comes first: later modules look texts up while they are evaluated.
import './shell/i18n_boot.js';
// The command bridge, installed before any feature calls a command.
import './shell/bridge.js';
import { bootPage } from './shell/boot.js';

// A module script runs before DOMContentLoaded fires, so the listener never misses it.
document.addEventListener('DOMContentLoaded', bootPage, { once: true });
