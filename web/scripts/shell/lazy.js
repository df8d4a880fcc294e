// A feature whose code loads on first use: each name it provides is wired as an async
// function that imports the module once, then calls the module's own function. The
// names are listed where the feature is wired, and the build's wiring check holds the
// list to the module's `provided`.
export function lazyPart(load, names) {
  let loading = null;
  // A module that failed to load is asked for again on the next call.
  const part = () =>
    (loading ??= load().then(
      ({ provided }) => provided,
      (error) => {
        loading = null;
        throw error;
      },
    ));
  const wrappers = {};
  for (const name of names) {
    wrappers[name] = async (...args) => {
      const provided = await part();
      if (typeof provided?.[name] !== 'function') throw new TypeError(`${name} is not provided by its module`);
      return provided[name](...args);
    };
  }
  return wrappers;
}
