/*
 * Provides a GtkEntryBuffer whose text lives in a fixed array inside the instance and is never
 * reallocated. It overrides text access, insertion and deletion to edit that array in place,
 * zeroes the bytes a deletion frees, and wipes the whole array before the object is finalized. The
 * GObject type is registered on first use, and the class hooks chain finalization to the parent.
 */
#include "ui/wiping_entry_buffer.h"

#include <string.h>

namespace {

// Invariants: bytes is the UTF-8 length of text, at most kWipingEntryCapacity; chars is its
// character count; text[bytes] is always 0.
struct WipingEntryBuffer {
    GtkEntryBuffer parent;
    char text[kWipingEntryCapacity + 1];  // always terminated
    gsize bytes;
    guint chars;
};

struct WipingEntryBufferClass {
    GtkEntryBufferClass parent;
};

GType WipingEntryBufferType();
WipingEntryBuffer* Self(GtkEntryBuffer* buffer) {
    return G_TYPE_CHECK_INSTANCE_CAST(buffer, WipingEntryBufferType(), WipingEntryBuffer);
}
gpointer g_parentClass = nullptr;

gsize ByteOffset(const char* text, guint chars) {
    return static_cast<gsize>(g_utf8_offset_to_pointer(text, chars) - text);
}

const gchar* GetText(GtkEntryBuffer* buffer, gsize* bytes) {
    WipingEntryBuffer* self = Self(buffer);
    if (bytes) *bytes = self->bytes;
    return self->text;
}

guint GetLength(GtkEntryBuffer* buffer) { return Self(buffer)->chars; }

// GTK has already limited position to the text and counted n_chars.
guint InsertText(GtkEntryBuffer* buffer, guint position, const gchar* chars, guint n_chars) {
    WipingEntryBuffer* self = Self(buffer);
    const gsize added = ByteOffset(chars, n_chars);
    // An insert that does not fit is refused whole and reports 0 characters; it is never
    // truncated. Because bytes never exceeds the capacity, the subtraction cannot wrap. Example:
    // with 10 bytes free, a 12-byte insert adds nothing.
    if (added > kWipingEntryCapacity - self->bytes) return 0;
    const gsize at = ByteOffset(self->text, position);
    // Opens a gap of added bytes at the insert point by shifting the tail right. The terminator is
    // rewritten after the copy.
    memmove(self->text + at + added, self->text + at, self->bytes - at);
    memcpy(self->text + at, chars, added);
    self->bytes += added;
    self->text[self->bytes] = '\0';
    self->chars += n_chars;
    gtk_entry_buffer_emit_inserted_text(buffer, position, chars, n_chars);
    return n_chars;
}

guint DeleteText(GtkEntryBuffer* buffer, guint position, guint n_chars) {
    WipingEntryBuffer* self = Self(buffer);
    const gsize start = ByteOffset(self->text, position);
    // Deletion works in character positions, so both ends are turned into byte offsets before the
    // tail is shifted down over the removed span.
    const gsize end = ByteOffset(self->text, position + n_chars);
    memmove(self->text + start, self->text + end, self->bytes - end);
    self->bytes -= end - start;
    // The tail that moved down is still there once more.
    explicit_bzero(self->text + self->bytes, end - start);
    self->chars -= n_chars;
    gtk_entry_buffer_emit_deleted_text(buffer, position, n_chars);
    return n_chars;
}

void Finalize(GObject* object) {
    WipingEntryBuffer* self = Self(GTK_ENTRY_BUFFER(object));
    // The whole array is wiped, not just the live text, before the parent class frees the
    // instance.
    explicit_bzero(self->text, sizeof self->text);
    G_OBJECT_CLASS(g_parentClass)->finalize(object);
}

void ClassInit(gpointer klass, gpointer) {
    // The parent class is kept so Finalize can chain to it.
    g_parentClass = g_type_class_peek_parent(klass);
    G_OBJECT_CLASS(klass)->finalize = Finalize;
    GtkEntryBufferClass* buffer = GTK_ENTRY_BUFFER_CLASS(klass);
    buffer->get_text = GetText;
    buffer->get_length = GetLength;
    buffer->insert_text = InsertText;
    buffer->delete_text = DeleteText;
}

GType WipingEntryBufferType() {
    // The function-local static registers the type exactly once, even when first reached from
    // several threads.
    static const GType type = g_type_register_static_simple(
        GTK_TYPE_ENTRY_BUFFER, "NpqWipingEntryBuffer", sizeof(WipingEntryBufferClass), ClassInit,
        sizeof(WipingEntryBuffer), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

}  // namespace

GtkEntryBuffer* NewWipingEntryBuffer() {
    // GObject zero-fills a new instance: an empty, terminated text.
    return GTK_ENTRY_BUFFER(g_object_new(WipingEntryBufferType(), nullptr));
}
