// Functions the module imports from the page: a scan hands each block it
// finds to the page's onBlock, which the page sets on the module object.
mergeInto(LibraryManager.library, {
  romskin_found_block: function (kind, offset, length, compressed, damaged, rgba, other, pastReach) {
    Module['onBlock'](kind, offset, length, compressed, damaged, rgba, other, pastReach);
  },
});
