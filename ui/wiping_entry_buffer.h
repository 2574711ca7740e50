// The text store of the PIN entry. Internal to ui/.
#pragma once

#include <gtk/gtk.h>

// Most bytes of UTF-8 the buffer holds; typing beyond that inserts nothing.
constexpr gsize kWipingEntryCapacity = 511;

// A new GtkEntryBuffer (the caller owns the reference) whose text lives in one block of fixed size
// inside the object: it never moves, so no stale copy is left behind in freed memory, and bytes
// that leave the text (deleted, or the whole text when the buffer is finalised) are overwritten
// with zeros at once.
GtkEntryBuffer* NewWipingEntryBuffer();
