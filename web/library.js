// Functions the module imports from the page: a scan hands each block it
// finds (a romskin_block record) to the page's onBlock, which the page sets on
// the module object, and goes on handing them out while it returns true.
mergeInto(LibraryManager.library, {
  romskin_found_block: function (block) {
    return Module['onBlock'](block) ? 1 : 0;
  },
});
