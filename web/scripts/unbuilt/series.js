// Series glossaries (a book seeded from an earlier one of the same series) are not built:
// no seed is ever chosen.
import { notBuilt } from '../shell/not_built.js';

export const provided = {
  selectedSeriesSeed: notBuilt(null),
  seriesSeedCarriesVoice: notBuilt(false),
  clearSeriesSeed: notBuilt(),
  refreshSeriesRow: notBuilt(),
  refreshSeriesSeeds: notBuilt(),
};
