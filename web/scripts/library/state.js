// The library's page state: the last list, the view choices and the drill-down.
export const lib = {
  books: [],
  status: null,
  view: 'list',
  sel: null,
  drillDown: null,
  shelfChoiceLoaded: false,
};
