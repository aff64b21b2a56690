// The shared library's own unit: everything else comes from the static core, linked whole, of
// which only the symbols marked ZEM_EXPORT stay visible.
