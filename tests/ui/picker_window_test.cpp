// The picker as a user meets it: a real GTK window on a private Xvfb, driven through XTEST key
// presses, pointer motion and clicks from a thread of the test while the main thread waits in
// CustomCryptUIDlgSelectCertificate. Each test runs in a process of its own (one GTK display per
// process), which is how CTest runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <unistd.h>

#include "pal/window.h"
#include "resources/resources.h"
#include "resources/status_codes.h"
#include "tests/ui/cancel_when_seen.h"
#include "tests/ui/picker_fixture.h"
#include "ui/row_drawing.h"
#include "ui/select_certificate_dlg.h"
#include "ui/ui.h"

namespace {

using uitest::CertPtr;
using uitest::Near;
using uitest::Rgb;
using uitest::XDriver;

constexpr const char* kTitle = "Windows Security";
constexpr HRESULT kCancelled = MakeHresult(0xA0071002);

Rgb ToRgb(RowColour c) {
    return {static_cast<int>(c.r * 255 + 0.5), static_cast<int>(c.g * 255 + 0.5), static_cast<int>(c.b * 255 + 0.5)};
}

std::u16string CommonName(PCCERT_CONTEXT cert) {
    WCHAR buffer[256] = {};
    CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer, 256);
    return buffer;
}

struct Outcome {
    HRESULT hr = S_OK;
    CertPtr selected;
};

class PickerWindowTest : public ::testing::Test {
protected:
    void StartDisplay(int width, int height) {
        m_xvfb = std::make_unique<uitest::PrivateXvfb>(width, height);
        ASSERT_TRUE(m_xvfb->Started()) << "Xvfb did not start";
    }
    void SetUp() override {
        m_module = AttachModuleResources();
        ASSERT_NE(m_module, nullptr);
    }
    void AddCerts(std::initializer_list<const char*> names) {
        for (const char* name : names) m_certs.push_back(uitest::MakeCert(name));
    }
    CertificateSet Set() const {
        CertificateSet set;
        for (const CertPtr& cert : m_certs) set.push_back(cert.get());
        return set;
    }
    SelectCertificateRequest Request(UINT_PTR showAlways = 0) const {
        return SelectCertificateRequest{0, m_module, showAlways, 0, 0, 0, 0};
    }

    // Runs the picker on this thread while drive() acts as the user from another; a picker the
    // driver left open is closed afterwards so that a failing test still ends.
    Outcome Run(std::function<void(XDriver&, unsigned long)> drive, const SelectCertificateRequest& request,
                const char* title = kTitle, int appearMs = 20000) {
        Outcome outcome;
        const unsigned long window = uitest::WithUser(m_xvfb->Name(), title, appearMs, drive, [&] {
            PCCERT_CONTEXT selected = nullptr;
            outcome.hr = CustomCryptUIDlgSelectCertificate(&request, &selected, Set());
            outcome.selected.reset(selected);
        }, m_abandonDriver);
        EXPECT_NE(window, 0u) << "the picker did not appear";
        return outcome;
    }

    std::unique_ptr<uitest::PrivateXvfb> m_xvfb;
    HMODULE m_module = nullptr;
    std::vector<CertPtr> m_certs;
    bool m_abandonDriver = false;
};

// The first row's top edge in a screenshot: the selected border at the list's left column.
int FirstRowTop(const uitest::Shot& shot, int x) {
    for (int y = kListY; y < shot.height; ++y)
        if (Near(shot.At(x, y), ToRgb(kSelectedHighlight.border))) return y;
    return -1;
}

// The top edge of the selected card: its border above the gradient's top colour; -1 if none.
int SelectedTop(const uitest::Shot& shot, int x) {
    for (int y = kListY; y + 1 < shot.height; ++y)
        if (Near(shot.At(x, y), ToRgb(kSelectedHighlight.border)) &&
            Near(shot.At(x, y + 1), ToRgb(kSelectedHighlight.top), 4))
            return y;
    return -1;
}

TEST_F(PickerWindowTest, OneCandidateIsReturnedWithoutAWindow) {
    unsetenv("DISPLAY");  // nothing may need a display
    AddCerts({"Alice"});
    PCCERT_CONTEXT selected = nullptr;
    const SelectCertificateRequest request = Request(0);
    ASSERT_EQ(CustomCryptUIDlgSelectCertificate(&request, &selected, Set()), S_OK);
    CertPtr owned(selected);
    ASSERT_TRUE(owned);
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, owned->pCertInfo, m_certs[0]->pCertInfo));
}

TEST_F(PickerWindowTest, BadRequestsAreRefused) {
    AddCerts({"Alice", "Bob"});
    SelectCertificateRequest kind2 = Request(0);
    kind2.dwKind = 2;
    PCCERT_CONTEXT selected = nullptr;
    EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&kind2, &selected, Set()), E_INVALIDARG);
    EXPECT_EQ(CustomCryptUIDlgSelectCertificate(nullptr, &selected, Set()), E_INVALIDARG);
    EXPECT_EQ(selected, nullptr);
}

TEST_F(PickerWindowTest, NoDisplayGivesTheNoWindowCode) {
    AddCerts({"Alice", "Bob"});
    const SelectCertificateRequest request = Request(0);
    for (const char* display : {"", ":4711"}) {
        SCOPED_TRACE(display);
        if (*display) setenv("DISPLAY", display, 1);
        else unsetenv("DISPLAY");
        PCCERT_CONTEXT selected = nullptr;
        EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&request, &selected, Set()), MakeHresult(0x8007057E));
        EXPECT_EQ(selected, nullptr);
    }
}

TEST_F(PickerWindowTest, DownDownEnterReturnsTheThirdOfThreeSortedCards) {
    StartDisplay(1920, 1080);
    AddCerts({"carol", "Alice", "bob"});
    int x = 0, y = 0, width = 0, height = 0;
    const Outcome outcome = Run(
        [&](XDriver& driver, unsigned long window) {
            driver.Geometry(window, &x, &y, &width, &height);
            driver.Focus(window);
            driver.Key("Down");
            driver.Key("Down");
            driver.Key("Return");
        },
        Request(0));
    ASSERT_EQ(outcome.hr, S_OK);
    ASSERT_TRUE(outcome.selected);
    EXPECT_EQ(CommonName(outcome.selected.get()), u"carol");
    // Three rows: the list is 2 x 3 + 3 x 80 high; the window keeps the template's width, is
    // centred on the screen without an owner.
    const int expectedHeight = kDialogHeight + (2 * kDialogFrame + 3 * kRowHeight - kListHeight);
    EXPECT_EQ(width, kDialogWidth);
    EXPECT_EQ(height, expectedHeight);
    EXPECT_EQ(y, (1080 - expectedHeight) / 2);
    EXPECT_EQ(x, 1920 / 2 - kDialogWidth / 2);
}

// Keys sent to the picker's own window by a tool answer that picker only: the next one waits for
// its own input, whichever way the first ended.
TEST_F(PickerWindowTest, KeysSentToTheWindowAnswerOnlyThatPicker) {
    StartDisplay(1920, 1080);
    AddCerts({"carol", "Alice", "bob"});
    struct Case {
        const char* firstKeys;
        HRESULT firstStatus;
        const char16_t* firstChoice;
    };
    const Case cases[] = {
        {"Down Down Return", S_OK, u"carol"},
        {"Escape", kCancelled, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstKeys);
        const Outcome first = Run(
            [&](XDriver& driver, unsigned long window) { ASSERT_TRUE(driver.ToolKeys(window, c.firstKeys)); },
            Request(0));
        EXPECT_EQ(first.hr, c.firstStatus);
        EXPECT_EQ(first.selected ? CommonName(first.selected.get()) : u"", c.firstChoice);
        bool waited = false;
        const Outcome second = Run(
            [&](XDriver& driver, unsigned long window) {
                driver.Settle(1500);  // longer than the keyboard's repeat delay
                waited = driver.IsShown(window);
                driver.ToolKeys(window, "Down Return");
            },
            Request(0));
        EXPECT_TRUE(waited) << "the second picker ended before any input";
        EXPECT_EQ(second.hr, S_OK);
        EXPECT_EQ(second.selected ? CommonName(second.selected.get()) : u"", u"bob");
    }
}

// A key that was already down when the picker appeared (held, or left down by a tool) is not input
// to it: neither its repeats nor its release answer the picker.
TEST_F(PickerWindowTest, AKeyDownBeforeThePickerAppearedIsNotItsInput) {
    StartDisplay(1920, 1080);
    AddCerts({"carol", "Alice", "bob"});
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        XDriver keyboard(m_xvfb->Name());
        keyboard.KeyDown(key);
        bool waited = false;
        const Outcome outcome = Run(
            [&](XDriver& driver, unsigned long window) {
                driver.Focus(window);
                driver.Settle(1500);  // the held key repeats meanwhile
                driver.KeyUp(key);
                waited = driver.IsShown(window);
                driver.Key("Down");
                driver.Key("Return");
            },
            Request(0));
        EXPECT_TRUE(waited) << "the picker took a key pressed before it appeared";
        EXPECT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.selected ? CommonName(outcome.selected.get()) : u"", u"bob");
    }
}

TEST_F(PickerWindowTest, RowsAreEightyPixelsWithSelectionAndHoverColours) {
    StartDisplay(1920, 1080);
    AddCerts({"Alice", "bob", "carol"});
    uitest::Shot shot;
    // Pixels are read between the frame and the texts, away from the pointer and its tool tip.
    const int column = kListX + 1 + 75, pointer = kListX + 300;
    Run(
        [&](XDriver& driver, unsigned long window) {
            driver.Focus(window);
            // Over the second row (rows start below the list's 1-pixel frame).
            driver.MoveTo(window, pointer, kListY + 1 + kRowHeight + kRowHeight / 2);
            driver.MoveTo(window, pointer + 5, kListY + 1 + kRowHeight + kRowHeight / 2);
            shot = driver.CaptureWhen(window, [&](const uitest::Shot& s) {
                const int top = FirstRowTop(s, column);
                return top >= 0 && Near(s.At(column, top + 80), ToRgb(kHoverHighlight.border));
            });
            driver.Key("Escape");
        },
        Request(0));
    ASSERT_GT(shot.width, 0);
    const int top = FirstRowTop(shot, column);
    ASSERT_GE(top, kListY);
    EXPECT_LE(top, kListY + 3);
    // Selected first row: border, gradient top and bottom, border again 79 pixels down.
    EXPECT_TRUE(Near(shot.At(column, top + 1), ToRgb(kSelectedHighlight.top), 4));
    EXPECT_TRUE(Near(shot.At(column, top + 78), ToRgb(kSelectedHighlight.bottom), 4));
    EXPECT_TRUE(Near(shot.At(column, top + 79), ToRgb(kSelectedHighlight.border)));
    // Hovered second row, exactly 80 pixels further.
    EXPECT_TRUE(Near(shot.At(column, top + 80), ToRgb(kHoverHighlight.border)));
    EXPECT_TRUE(Near(shot.At(column, top + 81), ToRgb(kHoverHighlight.top), 4));
    EXPECT_TRUE(Near(shot.At(column, top + 158), ToRgb(kHoverHighlight.bottom), 4));
    EXPECT_TRUE(Near(shot.At(column, top + 159), ToRgb(kHoverHighlight.border)));
    // The third row is neither: white.
    EXPECT_TRUE(Near(shot.At(column, top + 161), {255, 255, 255}));
    EXPECT_TRUE(Near(shot.At(column, top + 238), {255, 255, 255}));
}

// The text of the tool tip on screen: the label of GTK's shown tool-tip window, read on the GTK
// thread every 50 ms ("" while none is shown).
std::mutex g_toolTipMutex;
std::string g_toolTipText;

void FindLabel(GtkWidget* widget, gpointer text) {
    if (GTK_IS_LABEL(widget)) *static_cast<std::string*>(text) = gtk_label_get_text(GTK_LABEL(widget));
    else if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), FindLabel, text);
}

gboolean PollToolTip(gpointer) {
    std::string text;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_POPUP && gtk_widget_get_mapped(window))
            FindLabel(window, &text);
    }
    g_list_free(windows);
    const std::lock_guard<std::mutex> lock(g_toolTipMutex);
    g_toolTipText = text;
    return G_SOURCE_CONTINUE;
}

std::string ToolTipText() {
    const std::lock_guard<std::mutex> lock(g_toolTipMutex);
    return g_toolTipText;
}

// After the wheel scrolls the list under a still pointer, the highlight and the tool tip are the
// row now under the pointer.
TEST_F(PickerWindowTest, AWheelScrollMovesHoverAndToolTipToTheRowUnderThePointer) {
    StartDisplay(1920, 1080);
    AddCerts({"c00", "c01", "c02", "c03", "c04", "c05", "c06", "c07", "c08", "c09"});
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_timeout_add(50, PollToolTip, nullptr);
    const int column = kListX + 1 + 75, pointerX = kListX + 300, pointerY = kListY + 1 + kRowHeight + kRowHeight / 2;
    // The top of the hovered card that holds the pointer's line, or -1: its border above and below,
    // the gradient's bottom colour (the top one is too near white to tell) just above the lower one.
    auto hoveredTop = [&](const uitest::Shot& s) {
        const Rgb border = ToRgb(kHoverHighlight.border);
        for (int y = pointerY; y > pointerY - kRowHeight && y > kListY; --y)
            if (Near(s.At(column, y), border) && Near(s.At(column, y + kRowHeight - 1), border) &&
                Near(s.At(column, y + kRowHeight - 2), ToRgb(kHoverHighlight.bottom), 4))
                return y;
        return -1;
    };
    std::string tipBefore, tipAfter;
    uitest::Shot before, after;
    Run(
        [&](XDriver& driver, unsigned long window) {
            driver.MoveTo(window, pointerX, pointerY);
            driver.MoveTo(window, pointerX + 5, pointerY);
            before = driver.CaptureWhen(window, [&](const uitest::Shot& s) {
                return hoveredTop(s) >= 0 && ToolTipText() == "c01";
            });
            tipBefore = ToolTipText();
            driver.Wheel(1);
            after = driver.CaptureWhen(window, [&](const uitest::Shot& s) {
                return hoveredTop(s) >= 0 && hoveredTop(s) != hoveredTop(before) && ToolTipText() == "c02";
            });
            tipAfter = ToolTipText();
            driver.Key("Escape");
        },
        Request(0));
    ASSERT_EQ(hoveredTop(before), kListY + 1 + kRowHeight);
    EXPECT_EQ(tipBefore, "c01");
    // One notch scrolls less than a card: the pointer is now over the third card, whose top
    // moved up by the scrolled distance.
    const int top = hoveredTop(after);
    EXPECT_GT(top, kListY + 1 + kRowHeight);
    EXPECT_LT(top, kListY + 1 + 2 * kRowHeight);
    EXPECT_EQ(tipAfter, "c02");
}

TEST_F(PickerWindowTest, EscapeTheCloseBoxAndEnterOnCancelCancel) {
    StartDisplay(1920, 1080);
    AddCerts({"Alice", "Bob"});
    enum class Way { Escape, CloseBox, EnterOnCancel };
    for (Way way : {Way::Escape, Way::CloseBox, Way::EnterOnCancel}) {
        SCOPED_TRACE(static_cast<int>(way));
        const Outcome outcome = Run(
            [&](XDriver& driver, unsigned long window) {
                driver.Focus(window);
                switch (way) {
                case Way::Escape: driver.Key("Escape"); break;
                case Way::CloseBox: driver.RequestClose(window); break;
                case Way::EnterOnCancel:
                    // From the list to OK, then to Cancel, whatever the number of rows.
                    driver.Key("Tab");
                    driver.Key("Tab");
                    driver.Key("Return");
                    break;
                }
            },
            Request(0));
        EXPECT_EQ(outcome.hr, kCancelled);
        EXPECT_FALSE(outcome.selected);
    }
}

// Script run by the picker's own loop (a page timer) ends it through the caller's cancellation,
// as when the page goes away: the window leaves by itself and the call reports Cancel.
TEST_F(PickerWindowTest, CancellationFromTheLoopEndsThePickerAsCancelled) {
    StartDisplay(1920, 1080);
    AddCerts({"Alice", "Bob"});
    uitest::CancelWhenSeen cancellation;
    const Outcome outcome = Run(
        [&](XDriver& driver, unsigned long window) {
            cancellation.Seen();
            for (int i = 0; i < 100 && driver.IsShown(window); ++i) driver.Settle(100);
            EXPECT_FALSE(driver.IsShown(window)) << "the picker stayed open after its cancellation";
        },
        Request(0));
    EXPECT_EQ(outcome.hr, kCancelled);
    EXPECT_FALSE(outcome.selected);

    // A cancellation that came first ends the next picker as it opens.
    PCCERT_CONTEXT selected = nullptr;
    const SelectCertificateRequest request = Request(0);
    cancellation.Cancel();
    EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&request, &selected, Set()), kCancelled);
    EXPECT_EQ(selected, nullptr);
}

TEST_F(PickerWindowTest, TenCandidatesOnA1080ScreenShowSevenRowsAndScroll) {
    StartDisplay(1920, 1080);
    AddCerts({"c00", "c01", "c02", "c03", "c04", "c05", "c06", "c07", "c08", "c09"});
    int height = 0;
    uitest::Shot shot;
    const Outcome outcome = Run(
        [&](XDriver& driver, unsigned long window) {
            int x = 0, y = 0, width = 0;
            driver.Geometry(window, &x, &y, &width, &height);
            driver.Focus(window);
            driver.Key("End");
            shot = driver.CaptureWhen(window, [&](const uitest::Shot& s) {
                return SelectedTop(s, kListX + 200) >= kListY + 6 * kRowHeight - 2;
            });
            driver.Key("Return");
        },
        Request(0));
    EXPECT_EQ(height, kDialogHeight + (2 * kDialogFrame + 7 * kRowHeight - kListHeight));
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(CommonName(outcome.selected.get()), u"c09");
    // After End the list has scrolled: the selected card is the last visible one.
    EXPECT_GE(SelectedTop(shot, kListX + 200), kListY + 6 * kRowHeight - 2);
}

TEST_F(PickerWindowTest, PageKeysMoveByTheVisibleRows) {
    StartDisplay(1920, 1080);
    AddCerts({"c00", "c01", "c02", "c03", "c04", "c05", "c06", "c07", "c08", "c09"});
    const Outcome outcome = Run(
        [&](XDriver& driver, unsigned long window) {
            driver.Focus(window);
            driver.Key("Next");   // 0 -> 7
            driver.Key("Up");     // 6
            driver.Key("Prior");  // 0
            driver.Key("Down");   // 1
            driver.Key("Return");
        },
        Request(0));
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(CommonName(outcome.selected.get()), u"c01");
}

TEST_F(PickerWindowTest, AScreenUnder580PixelsShowsNoRow) {
    StartDisplay(800, 560);
    AddCerts({"Alice", "Bob"});
    int height = 0;
    uitest::Shot shot;
    const Outcome outcome = Run(
        [&](XDriver& driver, unsigned long window) {
            int x = 0, y = 0, width = 0;
            driver.Geometry(window, &x, &y, &width, &height);
            shot = driver.Capture(window);
            driver.Focus(window);
            driver.Key("Escape");
        },
        Request(0));
    EXPECT_EQ(height, kDialogHeight + 2 * kDialogFrame - kListHeight);
    EXPECT_EQ(outcome.hr, kCancelled);
    for (int y = 0; y < shot.height; ++y)
        EXPECT_FALSE(Near(shot.At(kListX + 200, y), ToRgb(kSelectedHighlight.border))) << y;
}

TEST_F(PickerWindowTest, ShowAlwaysShowsOneCandidate) {
    StartDisplay(1920, 1080);
    AddCerts({"Alice"});
    const Outcome outcome = Run([&](XDriver& driver, unsigned long window) {
        driver.Focus(window);
        driver.Key("Return");
    }, Request(1));
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(CommonName(outcome.selected.get()), u"Alice");
}

TEST_F(PickerWindowTest, AnEmptySetShowsAnEmptyListWhereOkCancels) {
    StartDisplay(1920, 1080);
    const Outcome outcome = Run([&](XDriver& driver, unsigned long window) {
        driver.Focus(window);
        driver.Key("Return");
    }, Request(0));
    EXPECT_EQ(outcome.hr, kCancelled);
    EXPECT_FALSE(outcome.selected);
}

TEST_F(PickerWindowTest, KindOneTakesTitleAndButtonTexts) {
    StartDisplay(1920, 1080);
    AddCerts({"Alice", "Bob"});
    SelectCertificateRequest request{1, m_module, reinterpret_cast<UINT_PTR>(u"Pick one"),
                                     reinterpret_cast<UINT_PTR>(u"Use"), reinterpret_cast<UINT_PTR>(u"Stop"), 0, 0};
    const Outcome outcome = Run([&](XDriver& driver, unsigned long window) {
        driver.Focus(window);
        driver.Key("Down");
        driver.Key("Return");
    }, request, "Pick one");
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(CommonName(outcome.selected.get()), u"Bob");
}

TEST_F(PickerWindowTest, ClickSelectsAndDoubleClickOpensTheViewerOverTheList) {
    StartDisplay(1920, 1080);
    AddCerts({"Alice", "bob", "carol"});
    bool viewerShown = false, pickerStayed = false;
    const Outcome outcome = Run(
        [&](XDriver& driver, unsigned long window) {
            driver.MoveTo(window, kListX + 200, kListY + 1 + kRowHeight + kRowHeight / 2);
            driver.Click(2);
            const unsigned long viewer = driver.WaitForWindow("bob", 10000);
            viewerShown = viewer != 0;
            if (viewer) {
                driver.Focus(viewer);
                driver.Key("Escape");
                driver.Settle(300);
                EXPECT_FALSE(driver.IsShown(viewer));
            }
            pickerStayed = driver.IsShown(window);
            driver.Focus(window);
            driver.Key("Return");
        },
        Request(0));
    EXPECT_TRUE(viewerShown);
    EXPECT_TRUE(pickerStayed);
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(CommonName(outcome.selected.get()), u"bob") << "the first click selected the row";
}

TEST_F(PickerWindowTest, LosingTheDisplayEndsWithTheCancelCode) {
    StartDisplay(1920, 1080);
    AddCerts({"Alice", "Bob"});
    m_abandonDriver = true;
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Run([&](XDriver&, unsigned long) { m_xvfb->Kill(); }, Request(0));
    EXPECT_EQ(outcome.hr, kCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // A later call finds no display rather than a broken one.
    PCCERT_CONTEXT selected = nullptr;
    const SelectCertificateRequest request = Request(0);
    EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&request, &selected, Set()), MakeHresult(0x8007057E));
}

TEST_F(PickerWindowTest, ChineseInterfaceUsesTheChineseTexts) {
    setenv("LANGUAGE", "zh_CN.UTF-8", 1);
    StartDisplay(1920, 1080);
    AddCerts({"张三", "李四"});
    const Outcome outcome = Run([&](XDriver& driver, unsigned long window) {
        driver.Focus(window);
        driver.Key("Escape");
    }, Request(0), "Windows 安全");
    EXPECT_EQ(outcome.hr, kCancelled);
}

TEST_F(PickerWindowTest, AThousandCandidatesOpenAndScroll) {
    StartDisplay(1920, 1080);
    for (int i = 0; i < 1000; ++i) m_certs.push_back(uitest::MakeCert("cert" + std::to_string(1000 + i)));
    const Outcome outcome = Run([&](XDriver& driver, unsigned long window) {
        driver.Focus(window);
        driver.Key("End");
        driver.Key("Prior");
        driver.Key("Return");
    }, Request(0), kTitle, 200000);  // an instrumented build takes its time over 1,000 cards
    ASSERT_EQ(outcome.hr, S_OK);
    EXPECT_EQ(CommonName(outcome.selected.get()), u"cert1992");
}

TEST_F(PickerWindowTest, CentredOverAndTransientForTheOwnerWindow) {
    StartDisplay(1920, 1080);
    AddCerts({"Alice", "Bob"});
    XDriver browser(m_xvfb->Name());
    const unsigned long owner = browser.CreateWindow(200, 150, 800, 600);
    SelectCertificateRequest request = Request(0);
    request.uField4 = 1;
    request.uField5 = owner;
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long transientFor = 0;
    const Outcome outcome = Run(
        [&](XDriver& driver, unsigned long window) {
            driver.Geometry(window, &x, &y, &width, &height);
            transientFor = driver.TransientFor(window);
            driver.Focus(window);
            driver.Key("Escape");
        },
        request);
    EXPECT_EQ(outcome.hr, kCancelled);
    EXPECT_EQ(transientFor, owner);
    EXPECT_EQ(x, 200 + 800 / 2 - kDialogWidth / 2);
    // The height follows the rows; the top is centred on the screen.
    EXPECT_EQ(y, (1080 - height) / 2);
}

TEST_F(PickerWindowTest, ScaleTwoDrawsCardsOnDevicePixels) {
    setenv("GDK_SCALE", "2", 1);
    StartDisplay(1920, 2160);  // 1080 logical pixels
    AddCerts({"Alice", "Bob"});
    uitest::Shot shot;
    Run([&](XDriver& driver, unsigned long window) {
        shot = driver.CaptureWhen(window, [](const uitest::Shot& s) {
            for (int y = 0; y < s.height; ++y)
                if (Near(s.At(2 * (kListX + 200), y), ToRgb(kSelectedHighlight.border))) return true;
            return false;
        });
        driver.Focus(window);
        driver.Key("Escape");
    }, Request(0));
    ASSERT_GT(shot.width, 0);
    EXPECT_EQ(shot.width, 2 * kDialogWidth);
    const int column = 2 * (kListX + 200);
    int top = -1;
    for (int y = 2 * kListY; y < shot.height && top < 0; ++y)
        if (Near(shot.At(column, y), ToRgb(kSelectedHighlight.border))) top = y;
    ASSERT_GE(top, 0);
    // A 1-pixel border is two whole device rows; the card is 160 device rows.
    EXPECT_TRUE(Near(shot.At(column, top + 1), ToRgb(kSelectedHighlight.border)));
    EXPECT_TRUE(Near(shot.At(column, top + 2), ToRgb(kSelectedHighlight.top), 4));
    EXPECT_TRUE(Near(shot.At(column, top + 158), ToRgb(kSelectedHighlight.border)));
    EXPECT_TRUE(Near(shot.At(column, top + 159), ToRgb(kSelectedHighlight.border)));
    EXPECT_TRUE(Near(shot.At(column, top + 161), {255, 255, 255}));
}

// Read inside the dialog's own loop, on the GTK thread: the first drawn card reports the
// accessible names of every row and closes the window.
std::vector<std::string> g_accessibleNames;

gboolean CloseOnIdle(gpointer window) {
    gtk_window_close(GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
}

gboolean CollectNames(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    GtkWidget* row = gtk_widget_get_parent(widget);
    if (!g_accessibleNames.empty() || !GTK_IS_DRAWING_AREA(widget) || !GTK_IS_LIST_BOX_ROW(row)) return TRUE;
    GList* rows = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(row)));
    for (GList* item = rows; item; item = item->next)
        g_accessibleNames.emplace_back(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(item->data))));
    g_list_free(rows);
    g_idle_add(CloseOnIdle, gtk_widget_get_toplevel(widget));
    return TRUE;
}

TEST_F(PickerWindowTest, EachCardHasAnAccessibleNameOfItsFourLines) {
    StartDisplay(1920, 1080);
    AddCerts({"bob", "Alice"});
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    g_signal_add_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, CollectNames, nullptr, nullptr);
    PCCERT_CONTEXT selected = nullptr;
    const SelectCertificateRequest request = Request(0);
    EXPECT_EQ(CustomCryptUIDlgSelectCertificate(&request, &selected, Set()), kCancelled);
    ASSERT_EQ(g_accessibleNames.size(), 2u);
    EXPECT_EQ(g_accessibleNames[0],
              "Alice, Issuer: Test Bank, SN: 1234, Valid From: 03/01/2015 to 02/28/2035");
    EXPECT_EQ(g_accessibleNames[1].rfind("bob, Issuer: Test Bank", 0), 0u);
}

TEST(ActiveWindowTest, ActiveAndForegroundWindowsFollowTheDisplay) {
    uitest::PrivateXvfb xvfb(640, 480);
    ASSERT_TRUE(xvfb.Started());
    XDriver x(xvfb.Name());
    const unsigned long browser = x.CreateWindow(0, 0, 100, 100);
    const unsigned long other = x.CreateWindow(0, 0, 100, 100);
    EXPECT_EQ(SetActiveWindow(browser), 0u);
    EXPECT_EQ(GetActiveWindow(), browser);
    // Without a window manager's active window, the foreground is the browser's own window.
    EXPECT_EQ(GetForegroundWindow(), browser);
    // The display's active window counts only when this process owns it.
    x.SetProperty(other, "_NET_WM_PID", "CARDINAL", static_cast<unsigned long>(getpid()) + 1);
    x.SetProperty(x.Root(), "_NET_ACTIVE_WINDOW", "WINDOW", other);
    EXPECT_EQ(GetForegroundWindow(), browser);
    x.SetProperty(other, "_NET_WM_PID", "CARDINAL", static_cast<unsigned long>(getpid()));
    EXPECT_EQ(GetForegroundWindow(), other);
    // Each thread has its own active window.
    HWND seen = 1;
    std::thread([&] { seen = GetActiveWindow(); }).join();
    EXPECT_EQ(seen, 0u);
    // Without a display both are 0.
    unsetenv("DISPLAY");
    EXPECT_EQ(GetActiveWindow(), 0u);
    EXPECT_EQ(GetForegroundWindow(), 0u);
    EXPECT_EQ(SetActiveWindow(0), browser);
}

}  // namespace
