// Cards, images and display items without a display: rows rendered into cairo image surfaces and
// read back pixel by pixel.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>

#include "pal/resources.h"
#include "resources/resources.h"
#include "resources/status_codes.h"
#include "tests/ui/picker_fixture.h"
#include "ui/display_item.h"
#include "ui/foundation_library.h"
#include "ui/row_drawing.h"
#include "ui/select_certificate_dlg.h"

namespace {

using uitest::Near;
using uitest::Rgb;

// Logical width of every rendered row; probes such as kWidth - 1 and kWidth - kRowTextRightMargin
// are measured from it.
constexpr int kWidth = 383;

// Maps each 0..1 channel to 0..255, rounding by adding 0.5 before truncation: 0.5 gives 128.0, so
// 128; 1.0 gives 255.5, so 255.
Rgb ToRgb(RowColour c) {
    return {static_cast<int>(c.r * 255 + 0.5), static_cast<int>(c.g * 255 + 0.5), static_cast<int>(c.b * 255 + 0.5)};
}

// A rendered row, read back in device pixels.
class RenderedRow {
public:
    // Allocates kWidth * scale by kRowHeight * scale device pixels and sets the device scale, so
    // DrawCertificateRow draws in logical units while At reads device pixels; with scale 2 a row
    // is 766 pixels wide.
    RenderedRow(const CertificateDisplayItem& item, bool selected, bool hovered, const RowImages& images, int scale = 1)
        : m_surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth * scale, kRowHeight * scale)) {
        cairo_surface_set_device_scale(m_surface, scale, scale);
        cairo_t* cr = cairo_create(m_surface);
        DrawCertificateRow(cr, item, selected, hovered, kWidth, TRUE, images);
        cairo_destroy(cr);
        // Flushing makes cairo's pending drawing visible in the surface data before At reads it
        // directly.
        cairo_surface_flush(m_surface);
    }
    ~RenderedRow() { cairo_surface_destroy(m_surface); }
    // Reads an RGB24 pixel as one native 32-bit word: red in bits 16-23, green in 8-15, blue in
    // 0-7; the top byte is ignored. x and y are device pixels and must lie inside the surface.
    Rgb At(int x, int y) const {
        const auto* data = cairo_image_surface_get_data(m_surface);
        const int stride = cairo_image_surface_get_stride(m_surface);
        const auto p = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }
    // Dark means the channel sum is under 300, an average below 100; white sums to 765, so only
    // the solid core of text or artwork counts.
    bool Dark(int x, int y) const {
        const Rgb c = At(x, y);
        return c.r + c.g + c.b < 300;
    }

private:
    cairo_surface_t* m_surface;
};

class RowDrawingTest : public ::testing::Test {
protected:
    // Any image that fails to load ends the test through ASSERT. The four texts stay the same for
    // every row drawn by the fixture's tests.
    void SetUp() override {
        m_module = AttachModuleResources();
        ASSERT_NE(m_module, nullptr);
        ASSERT_EQ(LoadImageFromResource(m_module, IDB_SYSTEM_CERTIFICATE, &m_system), S_OK);
        ASSERT_EQ(LoadImageFromResource(m_module, IDB_KEY_CERTIFICATE, &m_key), S_OK);
        ASSERT_EQ(LoadImageFromResource(m_module, IDB_CERTIFICATE_FRAME, &m_frame), S_OK);
        m_item.strName = u"Alice";
        m_item.strIssuer = u"Issuer: Test Bank";
        m_item.strSerial = u"SN: 1234";
        m_item.strValidity = u"Valid From: 03/01/2015 to 02/28/2035";
    }
    // The pointers are borrowed from the fixture's ImagePtr members and stay valid only while the
    // fixture lives.
    RowImages Images() const { return {m_system.get(), m_key.get(), m_frame.get()}; }

    HMODULE m_module = nullptr;
    ImagePtr m_system, m_key, m_frame;
    CertificateDisplayItem m_item;
};

// When both flags are set, the selected highlight wins, as the {true, true} case shows; a row with
// neither flag has no highlight at all.
TEST_F(RowDrawingTest, HighlightColoursAndBorderFollowTheState) {
    struct Case {
        bool selected, hovered;
        const RowHighlight* highlight;
    } cases[] = {{true, false, &kSelectedHighlight}, {true, true, &kSelectedHighlight},
                 {false, true, &kHoverHighlight}, {false, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "selected " << c.selected << " hovered " << c.hovered);
        const RenderedRow row(m_item, c.selected, c.hovered, Images());
        const Rgb white{255, 255, 255};
        const int x = 200;
        // Without a highlight the top row, the first inner row, row 78 and the left edge at y 40
        // are all plain white.
        if (!c.highlight) {
            EXPECT_TRUE(Near(row.At(x, 0), white));
            EXPECT_TRUE(Near(row.At(x, 1), white));
            EXPECT_TRUE(Near(row.At(x, 78), white));
            EXPECT_TRUE(Near(row.At(0, 40), white));
            continue;
        }
        // Crisp 1-pixel border at every edge, gradient from its top colour to its bottom colour inside.
        EXPECT_TRUE(Near(row.At(x, 0), ToRgb(c.highlight->border)));
        EXPECT_TRUE(Near(row.At(x, kRowHeight - 1), ToRgb(c.highlight->border)));
        EXPECT_TRUE(Near(row.At(0, 40), ToRgb(c.highlight->border)));
        EXPECT_TRUE(Near(row.At(kWidth - 1, 40), ToRgb(c.highlight->border)));
        // Inner rows 1 and 78 lie next to the border, so a tolerance of 4 lets them differ
        // slightly from the exact gradient stop colours.
        EXPECT_TRUE(Near(row.At(x, 1), ToRgb(c.highlight->top), 4));
        EXPECT_TRUE(Near(row.At(x, 78), ToRgb(c.highlight->bottom), 4));
        // Compares x = 1 with x = 200 on the same row, so the gradient spans the full inner width
        // rather than starting after some inset.
        EXPECT_TRUE(Near(row.At(1, 40), row.At(x, 40), 2)) << "the gradient reaches x = 1";
    }
}

TEST_F(RowDrawingTest, IconFrameAndTextSitAtTheirPlaces) {
    const RenderedRow row(m_item, false, false, Images());
    // The icon covers (14, 14)-(62, 62): its centre is drawn, the margin left of the frame is not.
    EXPECT_FALSE(Near(row.At(38, 38), {255, 255, 255}));
    EXPECT_TRUE(Near(row.At(4, 40), {255, 255, 255}));
    // The frame's rim at (9, 9)-(71, 71).
    EXPECT_FALSE(Near(row.At(40, 9), {255, 255, 255}, 8));
    // Name text from x 80 at y 5; nothing dark left of it outside the icon.
    bool nameInk = false;
    // Scans a 120 by 20 box to the right of x 80 for any dark pixel of the name.
    for (int y = 5; y < 25; ++y)
        for (int x = 80; x < 200; ++x) nameInk = nameInk || row.Dark(x, y);
    EXPECT_TRUE(nameInk);
    // Column 75 lies between the frame's right rim (71) and the text start (80), so no row may be
    // dark there.
    for (int y = 0; y < kRowHeight; ++y) EXPECT_FALSE(row.Dark(75, y)) << y;
}

// The 48 by 48 icon area is compared pixel by pixel with a tolerance of 10. More than 200 of its
// 2304 pixels must differ before the two rows count as having different icons.
TEST_F(RowDrawingTest, KeyInHardwareShowsTheCardIcon) {
    CertificateDisplayItem hardware = m_item;
    hardware.dwKeyInHardware = 1;
    const RenderedRow paper(m_item, false, false, Images()), card(hardware, false, false, Images());
    int differences = 0;
    for (int y = 14; y < 62; ++y)
        for (int x = 14; x < 62; ++x) differences += Near(paper.At(x, y), card.At(x, y), 10) ? 0 : 1;
    EXPECT_GT(differences, 200);
}

TEST_F(RowDrawingTest, TextsAreCutFifteenPixelsFromTheRightEdge) {
    CertificateDisplayItem wide = m_item;
    wide.strName = std::u16string(300, u'W');
    // A validity line thousands of characters long checks that the cut holds for very long text,
    // not just for text slightly too wide.
    wide.strValidity = std::u16string(5000, u'8');  // several kilobytes
    const RenderedRow row(wide, false, false, Images());
    bool inkBeforeLimit = false;
    for (int y = 0; y < kRowHeight; ++y) {
        for (int x = kWidth - kRowTextRightMargin; x < kWidth; ++x) EXPECT_FALSE(row.Dark(x, y)) << x << "," << y;
        // A column three pixels inside the limit must show ink on some row, so the text runs up to
        // the limit instead of stopping well short of it.
        inkBeforeLimit = inkBeforeLimit || row.Dark(kWidth - kRowTextRightMargin - 3, y);
    }
    EXPECT_TRUE(inkBeforeLimit);
}

// At scale 2 the one-logical-pixel border covers device pixels 0 and 1, and device pixel 2 is
// already inside. Device y 80 is logical 40, and device x 400 is logical 200.
TEST_F(RowDrawingTest, ScaleTwoDrawsTheBorderOnWholeDevicePixels) {
    const RenderedRow row(m_item, true, false, Images(), 2);
    const Rgb border = ToRgb(kSelectedHighlight.border);
    EXPECT_TRUE(Near(row.At(0, 80), border));
    EXPECT_TRUE(Near(row.At(1, 80), border));
    EXPECT_FALSE(Near(row.At(2, 80), border, 10));
    EXPECT_TRUE(Near(row.At(400, 0), border));
    EXPECT_TRUE(Near(row.At(400, 1), border));
    EXPECT_TRUE(Near(row.At(400, 2), ToRgb(kSelectedHighlight.top), 4));
}

TEST_F(RowDrawingTest, ChineseNamesFindAGlyphInTheFamilyList) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 10, 10);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    // The family list plus " 12" is parsed as a Pango font description. Zero unknown glyphs means
    // some family in the list covers every character. The 10 by 10 surface only supplies a context
    // and is never drawn on.
    PangoFontDescription* font = pango_font_description_from_string((PickerFontFamilies("Microsoft YaHei") + " 12").c_str());
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "张三 中国银行 颁发者: 有效期", -1);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST_F(RowDrawingTest, ImagesHaveTheirSizesAndAlpha) {
    struct Case {
        cairo_surface_t* image;
        int size, opaqueX, opaqueY;
    } cases[] = {{m_system.get(), 128, 64, 50}, {m_key.get(), 128, 64, 66}, {m_frame.get(), 62, 31, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(cairo_image_surface_get_width(c.image), c.size);
        EXPECT_EQ(cairo_image_surface_get_height(c.image), c.size);
        ASSERT_EQ(cairo_image_surface_get_format(c.image), CAIRO_FORMAT_ARGB32);
        const auto* data = cairo_image_surface_get_data(c.image);
        const int stride = cairo_image_surface_get_stride(c.image);
        const auto alpha = [&](int x, int y) { return data[y * stride + x * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0) << "transparent corner";
        EXPECT_EQ(alpha(c.opaqueX, c.opaqueY), 255) << "opaque artwork";
    }
}

// A zero size or null data gives E_INVALIDARG. Non-empty data that cannot be decoded gives
// E_POINTER. A resource id with no resource gives the status mapped from
// ERROR_RESOURCE_NAME_NOT_FOUND. After all four calls the image is still null.
TEST(ImageLoadingTest, BadDataAndMissingResourcesGiveTheirStatus) {
    ImagePtr image;
    const BYTE garbage[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_EQ(_LoadImageFromData(0, garbage, &image), E_INVALIDARG);
    EXPECT_EQ(_LoadImageFromData(sizeof garbage, nullptr, &image), E_INVALIDARG);
    EXPECT_EQ(_LoadImageFromData(sizeof garbage, garbage, &image), E_POINTER);
    EXPECT_EQ(LoadImageFromResource(AttachModuleResources(), 999, &image),
              StatusFromError(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(image, nullptr);
}

// The value runs from just after the key up to the first comma, so "Doe, John" gives "Doe". A
// missing key or an empty value gives an empty string, and a 4000-character value is cut to 127
// characters.
TEST(DisplayItemTest, NameAttributesStopAtTheFirstComma) {
    struct Case {
        std::u16string name, key, expected;
    } cases[] = {
        {u"CN=Alice, O=Bank, C=CN", u"CN=", u"Alice"},
        {u"CN=Doe, John, O=Bank", u"CN=", u"Doe"},
        {u"O=Bank, C=CN", u"CN=", u""},
        {u"CN=, O=Bank", u"CN=", u""},
        {u"C=CN, O=Bank Ltd", u"O=", u"Bank Ltd"},
        {u"CN=" + std::u16string(4000, u'x'), u"CN=", std::u16string(127, u'x')},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtractNameAttribute(c.name, c.key), c.expected);
}

// Items with a key in hardware come first, then the rest; names are compared with ASCII case
// folded, so Alice, bob, carol, Erin follow each other regardless of their capitals.
TEST(DisplayItemTest, HardwareKeysFirstThenNamesWithAsciiFolded) {
    DisplayItemList items(6);
    const char16_t* names[] = {u"carol", u"Alice", u"Zed", u"bob", u"dave", u"Erin"};
    for (std::size_t i = 0; i < items.size(); ++i) items[i].strName = names[i];
    items[4].dwKeyInHardware = 1;  // dave
    items[2].dwKeyInHardware = 1;  // Zed
    SortDisplayItems(items);
    std::vector<std::u16string> order;
    for (const auto& item : items) order.push_back(item.strName);
    EXPECT_EQ(order, (std::vector<std::u16string>{u"dave", u"Zed", u"Alice", u"bob", u"carol", u"Erin"}));
}

// The boundary is between heights 579 and 580, which give 0 and 1 rows. The result never exceeds
// the item count: height 1080 with 3 items gives 3, and 0 items always give 0.
TEST(DisplayItemTest, RowCountFollowsTheScreenHeight) {
    EXPECT_EQ(PickerRowCount(1080, 10), 7);
    EXPECT_EQ(PickerRowCount(1080, 3), 3);
    EXPECT_EQ(PickerRowCount(579, 10), 0);
    EXPECT_EQ(PickerRowCount(580, 10), 1);
    EXPECT_EQ(PickerRowCount(300, 10), 0);
    EXPECT_EQ(PickerRowCount(1080, 0), 0);
}

// The lines of each card, read from real certificates by the dialog's LoadCertificates.
TEST(LoadCertificatesTest, CardsCarryTheNameIssuerSerialAndDates) {
    using uitest::CertOptions;
    // Each option set changes only a few fields from MakeCert's defaults, so the serial, the dates
    // and the issuer organisation stay the same unless a case sets them.
    CertOptions noCn, comma, issuerCnOnly, issuerNothing, invalidUtf8, huge, empty;
    noCn.omitCommonName = true;
    noCn.organisation = "Org Only";
    comma.commonName = "Doe, John";
    issuerCnOnly.commonName = "Ivan";
    issuerCnOnly.issuerOrganisation = "";
    issuerNothing.commonName = "Nora";
    issuerNothing.issuerOrganisation = "";
    issuerNothing.issuerCommonName = "";
    invalidUtf8.commonName = "QQQQBytes";
    invalidUtf8.patchFrom = "QQQQ";
    // MakeCert replaces the four placeholder bytes of the common name with these bytes in the
    // built certificate, leaving "Bytes" after them.
    invalidUtf8.patchTo = std::string("\xff\xfe\xc0\x80", 4);
    huge.commonName = std::string(6000, 'h');
    empty.commonName = "";
    struct Case {
        const CertOptions* options;
        std::u16string name, issuer;
    } cases[] = {
        {&noCn, u"", u"Issuer: Test Bank"},
        {&comma, u"Doe", u"Issuer: Test Bank"},
        {&issuerCnOnly, u"Ivan", u"Issuer: Test Bank CA"},
        {&issuerNothing, u"Nora", u"Issuer: "},
        {&huge, std::u16string(127, u'h'), u"Issuer: Test Bank"},
        {&empty, u"", u"Issuer: Test Bank"},
    };
    HMODULE module = AttachModuleResources();
    for (const Case& c : cases) {
        uitest::CertPtr cert = uitest::MakeCert(*c.options);
        ASSERT_TRUE(cert);
        // Each case gets a fresh memory store holding a single certificate, so Items() has exactly
        // one card. The store is closed at the end of each pass.
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
        ASSERT_TRUE(CertAddCertificateContextToStore(store, cert.get(), CERT_STORE_ADD_USE_EXISTING, nullptr));
        CSelectCertificateDlg dialog(module);
        ASSERT_EQ(dialog.LoadCertificates(store), S_OK);
        ASSERT_EQ(dialog.Items().size(), 1u);
        const CertificateDisplayItem& item = dialog.Items()[0];
        EXPECT_EQ(item.strName, c.name);
        EXPECT_EQ(item.strIssuer, c.issuer);
        EXPECT_EQ(item.strSerial, u"SN: 1234");
        EXPECT_EQ(item.strValidity, u"Valid From: 03/01/2015 to 02/28/2035");
        // None of these generated certificates has a key in hardware, so every card shows the
        // paper icon.
        EXPECT_EQ(item.dwKeyInHardware, 0u);
        CertCloseStore(store, 0);
    }
    // Ill-formed UTF-8 is shown the way the platform's name string gives it (each bad unit as
    // U+FFFD), never lost or a failure.
    uitest::CertPtr cert = uitest::MakeCert(invalidUtf8);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
    ASSERT_TRUE(CertAddCertificateContextToStore(store, cert.get(), CERT_STORE_ADD_USE_EXISTING, nullptr));
    CSelectCertificateDlg dialog(module);
    ASSERT_EQ(dialog.LoadCertificates(store), S_OK);
    const std::u16string& name = dialog.Items().at(0).strName;
    EXPECT_EQ(name, u"\uFFFD\uFFFD\uFFFD\uFFFDBytes");
    CertCloseStore(store, 0);
}

}  // namespace
