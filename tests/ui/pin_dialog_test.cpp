// The PIN dialog and the PIN-pad notice as a person meets them: real GTK windows on a private
// Xvfb, driven through XTEST key presses (and xdotool) from a thread of the test while the main
// thread waits in the services a provider module calls. The texts are read from the windows'
// labels by a timer on the dialog's own loop. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/ui/cancel_when_seen.h"
#include "tests/ui/picker_fixture.h"
#include "ui/pin_dialog.h"
#include "ui/select_certificate_dlg.h"
#include "ui/ui.h"
#include "ui/wiping_entry_buffer.h"

namespace {

using uitest::XDriver;

constexpr uint32_t kCancelled = 1223;            // ERROR_CANCELLED
constexpr uint32_t kSilentContext = 0x80090022;  // NTE_SILENT_CONTEXT
constexpr uint32_t kWrongPin = 0x8010006B;       // what a reader's work may return
constexpr const char* kTitle = "Windows Security";

// The labels of the token window on the screen by widget name, and the entry's text as it reports
// it to accessibility tools, as the last look saw them.
class LabelReader {
public:
    LabelReader() { m_source = g_timeout_add(40, Look, this); }
    ~LabelReader() { g_source_remove(m_source); }
    LabelReader(const LabelReader&) = delete;
    LabelReader& operator=(const LabelReader&) = delete;

    // Waits (from another thread) until the window's heading has been seen.
    std::map<std::string, std::string> Wait(int timeoutMs = 10000) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            {
                std::lock_guard lock(m_mutex);
                if (m_labels.count(kPinHeadingName)) return m_labels;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }
    std::map<std::string, std::string> Latest() {
        std::lock_guard lock(m_mutex);
        return m_labels;
    }

private:
    static void Collect(GtkWidget* widget, gpointer labels) {
        auto& seen = *static_cast<std::map<std::string, std::string>*>(labels);
        if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget))
            seen[gtk_widget_get_name(widget)] = gtk_label_get_text(GTK_LABEL(widget));
        if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
            seen[std::string("button ") + gtk_button_get_label(GTK_BUTTON(widget))] =
                gtk_widget_get_sensitive(widget) ? "enabled" : "disabled";
        if (GTK_IS_ENTRY(widget)) {
            gchar* text = atk_text_get_text(ATK_TEXT(gtk_widget_get_accessible(widget)), 0, -1);
            seen[gtk_widget_get_name(widget)] = text ? text : "";
            g_free(text);
        }
        if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), Collect, labels);
    }
    static gboolean Look(gpointer self) {
        auto* reader = static_cast<LabelReader*>(self);
        std::map<std::string, std::string> labels;
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (gtk_widget_get_mapped(GTK_WIDGET(w->data))) Collect(GTK_WIDGET(w->data), &labels);
        g_list_free(windows);
        if (labels.count(kPinHeadingName)) {
            std::lock_guard lock(reader->m_mutex);
            reader->m_labels = std::move(labels);
        }
        return G_SOURCE_CONTINUE;
    }

    guint m_source = 0;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_labels;
};

struct Answer {
    uint32_t status = 0;
    std::string pin;    // the bytes the caller's buffer holds after the call (all of its capacity)
    uint32_t size = 0;  // *size after the call
};

class PinDialogTest : public ::testing::Test {
protected:
    void StartDisplay() {
        m_xvfb = std::make_unique<uitest::PrivateXvfb>(1280, 1024);
        ASSERT_TRUE(m_xvfb->Started()) << "Xvfb did not start";
    }

    // Runs fn on this thread while drive() acts as the person from another; a window the driver
    // left open is closed afterwards so that a failing test still ends.
    void WithPerson(std::function<void(XDriver&, unsigned long)> drive, const std::function<void()>& fn,
                    const char* title = kTitle) {
        const unsigned long window = uitest::WithUser(
            m_xvfb->Name(), title, 20000,
            [&](XDriver& driver, unsigned long shown) {
                driver.Focus(shown);
                drive(driver, shown);
            },
            fn, m_abandonDriver);
        EXPECT_NE(window, 0u) << "the window did not appear";
    }

    Answer Ask(std::function<void(XDriver&, unsigned long)> drive, uint32_t flags = 0, uint32_t capacity = 64,
               const char* title = kTitle) {
        const NPQ_PIN_PROMPT prompt{sizeof(NPQ_PIN_PROMPT), flags, "Demo Token", "Alice Johnson"};
        Answer answer;
        answer.pin.assign(capacity, 'x');
        answer.size = capacity;
        WithPerson(drive, [&] { answer.status = TokenPinServices()->AskPin(&prompt, answer.pin.data(), &answer.size); },
                   title);
        return answer;
    }

    std::unique_ptr<uitest::PrivateXvfb> m_xvfb;
    bool m_abandonDriver = false;
};

void Type(XDriver& driver, const char* digits) {
    for (const char* d = digits; *d; ++d) {
        const char keysym[2] = {*d, 0};
        driver.Key(keysym);
    }
}

TEST_F(PinDialogTest, TheTypedPinAndReturnReachTheCaller) {
    StartDisplay();
    LabelReader reader;
    std::map<std::string, std::string> labels;
    std::string shownPin;
    const Answer answer = Ask([&](XDriver& driver, unsigned long) {
        labels = reader.Wait();
        Type(driver, "123456");
        driver.Settle(200);
        shownPin = reader.Latest()[kPinEntryName];
        driver.Key("Return");
    });
    ASSERT_EQ(answer.status, 0u);
    ASSERT_EQ(answer.size, 6u);
    EXPECT_EQ(answer.pin.substr(0, 6), "123456");
    EXPECT_EQ(answer.pin.substr(6), std::string(58, 'x')) << "written beyond the PIN";
    EXPECT_EQ(labels[kPinHeadingName], "Enter the PIN");
    EXPECT_EQ(labels[kPinTokenName], "Token: Demo Token");
    EXPECT_EQ(labels[kPinCertificateName], "Certificate: Alice Johnson");
    EXPECT_EQ(labels.count(kPinRetryName), 0u);
    EXPECT_EQ(labels.count(kPinTriesName), 0u);
    // Hidden characters, also for accessibility tools.
    EXPECT_EQ(shownPin, "●●●●●●");
}

// An empty PIN never leaves the dialog (some tokens count it as a wrong try): OK stays disabled
// while the entry is empty, and neither Return nor a click on OK answers until a character is in.
TEST_F(PinDialogTest, EmptyEntryDoesNotAnswer) {
    StartDisplay();
    LabelReader reader;
    std::vector<std::string> okEnabled;
    const Answer answer = Ask([&](XDriver& driver, unsigned long window) {
        reader.Wait();
        auto okSensitive = [&] {
            driver.Settle(200);  // two looks of the reader
            return reader.Latest()["button OK"];
        };
        okEnabled.push_back(okSensitive());
        driver.Key("Return");
        driver.MoveTo(window, kOkX + kButtonWidth / 2, kPinButtonY + kButtonHeight / 2);
        driver.Click(1);
        Type(driver, "7");
        okEnabled.push_back(okSensitive());
        driver.Key("BackSpace");
        okEnabled.push_back(okSensitive());
        driver.Key("Return");
        Type(driver, "42");
        driver.Key("Return");
    });
    ASSERT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.pin.substr(0, answer.size), "42");
    EXPECT_EQ(okEnabled, (std::vector<std::string>{"disabled", "enabled", "disabled"}));
}

// What a tool sends to the window it names (xdotool key --window): synthetic events.
TEST_F(PinDialogTest, KeysFromXdotoolAnswerToo) {
    StartDisplay();
    const Answer answer = Ask([](XDriver& driver, unsigned long window) {
        ASSERT_TRUE(driver.ToolKeys(window, "9 8 7 6 BackSpace 5 Return")) << "xdotool did not run";
    });
    ASSERT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.pin.substr(0, answer.size), "9875");
}

TEST_F(PinDialogTest, EscapeCancelAndTheCloseBoxCancel) {
    StartDisplay();
    enum class Way { Escape, EnterOnCancel, ClickCancel, CloseBox };
    for (Way way : {Way::Escape, Way::EnterOnCancel, Way::ClickCancel, Way::CloseBox}) {
        SCOPED_TRACE(static_cast<int>(way));
        const Answer answer = Ask([&](XDriver& driver, unsigned long window) {
            Type(driver, "1234");
            switch (way) {
            case Way::Escape: driver.Key("Escape"); break;
            case Way::EnterOnCancel:
                // From the entry to OK, then to Cancel.
                driver.Key("Tab");
                driver.Key("Tab");
                driver.Key("Return");
                break;
            case Way::ClickCancel:
                driver.MoveTo(window, kCancelX + kButtonWidth / 2, kPinButtonY + kButtonHeight / 2);
                driver.Click(1);
                break;
            case Way::CloseBox: driver.RequestClose(window); break;
            }
        });
        EXPECT_EQ(answer.status, kCancelled);
        EXPECT_EQ(answer.size, 64u);
        EXPECT_EQ(answer.pin, std::string(64, 'x'));
    }
}

TEST_F(PinDialogTest, WarningLinesFollowThePromptFlags) {
    StartDisplay();
    struct Case {
        uint32_t flags;
        const char* retry;  // null: no such line
        const char* tries;
    } cases[] = {
        {NPQ_PIN_PROMPT_RETRY, "The PIN was wrong. Please enter it again.", nullptr},
        {NPQ_PIN_PROMPT_FEW_TRIES, nullptr, "Few tries are left before the PIN is locked."},
        {NPQ_PIN_PROMPT_RETRY | NPQ_PIN_PROMPT_FEW_TRIES | NPQ_PIN_PROMPT_FINAL_TRY,
         "The PIN was wrong. Please enter it again.", "This is the last try before the PIN is locked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        LabelReader reader;
        std::map<std::string, std::string> labels;
        const Answer answer = Ask(
            [&](XDriver& driver, unsigned long) {
                labels = reader.Wait();
                driver.Key("Escape");
            },
            c.flags);
        EXPECT_EQ(answer.status, kCancelled);
        EXPECT_EQ(labels.count(kPinRetryName), c.retry ? 1u : 0u);
        EXPECT_EQ(labels.count(kPinTriesName), c.tries ? 1u : 0u);
        EXPECT_EQ(labels[kPinRetryName], c.retry ? c.retry : "");
        EXPECT_EQ(labels[kPinTriesName], c.tries ? c.tries : "");
    }
}

TEST_F(PinDialogTest, ChineseInterfaceUsesTheChineseTexts) {
    setenv("LANGUAGE", "zh_CN.UTF-8", 1);
    StartDisplay();
    LabelReader reader;
    std::map<std::string, std::string> labels;
    const Answer answer = Ask(
        [&](XDriver& driver, unsigned long) {
            labels = reader.Wait();
            Type(driver, "2468");
            driver.Key("Return");
        },
        NPQ_PIN_PROMPT_RETRY | NPQ_PIN_PROMPT_FEW_TRIES, 64, "Windows 安全");
    ASSERT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.pin.substr(0, answer.size), "2468");
    EXPECT_EQ(labels[kPinHeadingName], "请输入PIN码");
    EXPECT_EQ(labels[kPinTokenName], "令牌: Demo Token");
    EXPECT_EQ(labels[kPinCertificateName], "证书: Alice Johnson");
    EXPECT_EQ(labels[kPinRetryName], "PIN码错误，请重新输入。");
    EXPECT_EQ(labels[kPinTriesName], "剩余尝试次数不多，PIN码即将被锁定。");
}

TEST_F(PinDialogTest, APinLongerThanTheRoomWritesNothing) {
    StartDisplay();
    const Answer answer = Ask(
        [](XDriver& driver, unsigned long) {
            Type(driver, "12345");
            driver.Key("Return");
        },
        0, 4);
    EXPECT_EQ(answer.status, static_cast<uint32_t>(ERROR_MORE_DATA));
    EXPECT_EQ(answer.size, 4u);
    EXPECT_EQ(answer.pin, "xxxx");
}

// After a wrong PIN the dialog opens again at once, often while Return is still down: that key
// and its release belong to the first dialog, not to the second.
TEST_F(PinDialogTest, AReturnHeldFromBeforeIsNotAnAnswer) {
    StartDisplay();
    {
        XDriver early(m_xvfb->Name());
        early.KeyDown("Return");
    }
    const Answer answer = Ask([](XDriver& driver, unsigned long window) {
        driver.KeyUp("Return");
        driver.Settle(300);
        EXPECT_TRUE(driver.IsShown(window)) << "the release of an earlier Return answered the dialog";
        Type(driver, "4321");
        driver.Key("Return");
    });
    ASSERT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.pin.substr(0, answer.size), "4321");
}

TEST_F(PinDialogTest, CentredOverAndTransientForTheActiveWindow) {
    StartDisplay();
    XDriver browser(m_xvfb->Name());
    const unsigned long owner = browser.CreateWindow(100, 120, 800, 600);
    browser.SetProperty(browser.Root(), "_NET_ACTIVE_WINDOW", "WINDOW", owner);
    browser.Settle(100);
    int x = 0, y = 0, width = 0, height = 0;
    unsigned long transientFor = 0;
    const Answer answer = Ask([&](XDriver& driver, unsigned long window) {
        driver.Geometry(window, &x, &y, &width, &height);
        transientFor = driver.TransientFor(window);
        driver.Key("Escape");
    });
    EXPECT_EQ(answer.status, kCancelled);
    EXPECT_EQ(transientFor, owner);
    EXPECT_EQ(width, kTokenWindowWidth);
    EXPECT_EQ(x, 100 + 800 / 2 - kTokenWindowWidth / 2);
    EXPECT_EQ(y, 120 + 600 / 2 - height / 2);
}

TEST_F(PinDialogTest, LosingTheDisplayEndsAsCancelled) {
    StartDisplay();
    m_abandonDriver = true;
    const auto start = std::chrono::steady_clock::now();
    const Answer answer = Ask([&](XDriver& driver, unsigned long) {
        Type(driver, "12");
        m_xvfb->Kill();
    });
    EXPECT_EQ(answer.status, kCancelled);
    EXPECT_EQ(answer.pin, std::string(64, 'x'));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // A later call finds no display rather than a broken one.
    const NPQ_PIN_PROMPT prompt{sizeof(NPQ_PIN_PROMPT), 0, "Demo Token", "Alice"};
    char pin[8];
    uint32_t size = sizeof pin;
    EXPECT_EQ(TokenPinServices()->AskPin(&prompt, pin, &size), kSilentContext);
}

// The page that waits for the PIN goes away (its script runs in the dialog's loop): the dialog
// leaves by itself and the provider hears "cancelled".
TEST_F(PinDialogTest, CancellationFromTheLoopEndsTheDialogAsCancelled) {
    StartDisplay();
    uitest::CancelWhenSeen cancellation;
    const Answer answer = Ask([&](XDriver& driver, unsigned long window) {
        Type(driver, "12");
        cancellation.Seen();
        for (int i = 0; i < 100 && driver.IsShown(window); ++i) driver.Settle(100);
        EXPECT_FALSE(driver.IsShown(window)) << "the dialog stayed open after its cancellation";
    });
    EXPECT_EQ(answer.status, kCancelled);
    EXPECT_EQ(answer.pin, std::string(64, 'x'));
}

TEST_F(PinDialogTest, WithoutADisplayNothingIsShownAndTheWorkIsNotRun) {
    unsetenv("DISPLAY");
    const NPQ_PIN_PROMPT prompt{sizeof(NPQ_PIN_PROMPT), 0, "Demo Token", "Alice"};
    char pin[8] = {};
    uint32_t size = sizeof pin;
    EXPECT_EQ(TokenPinServices()->AskPin(&prompt, pin, &size), kSilentContext);
    EXPECT_EQ(size, sizeof pin);
    bool ran = false;
    EXPECT_EQ(TokenPinServices()->WithPinPadNotice(
                  &prompt, [](void* r) -> uint32_t { return *static_cast<bool*>(r) = true, 0; }, &ran),
              kSilentContext);
    EXPECT_FALSE(ran);
}

TEST_F(PinDialogTest, ThePinPadNoticeStaysWhileTheWorkRunsAndGivesItsStatus) {
    StartDisplay();
    // The work ends only once the person has seen the notice (or after a long wait).
    struct Work {
        std::atomic<bool> seen{false};
        std::atomic<bool> onAnotherThread{false};
        std::thread::id caller = std::this_thread::get_id();
    } work;
    LabelReader reader;
    std::map<std::string, std::string> labels;
    bool shownWhileRunning = false, goneAfter = false;
    uint32_t status = 0;
    const NPQ_PIN_PROMPT prompt{sizeof(NPQ_PIN_PROMPT), 0, "Demo Token", "Alice Johnson"};
    WithPerson(
        [&](XDriver& driver, unsigned long window) {
            labels = reader.Wait();
            driver.RequestClose(window);  // the notice has no way out but the reader
            driver.Settle(300);
            shownWhileRunning = driver.IsShown(window);
            work.seen = true;
            for (int i = 0; i < 50 && driver.IsShown(window); ++i) driver.Settle(100);
            goneAfter = !driver.IsShown(window);
        },
        [&] {
            status = TokenPinServices()->WithPinPadNotice(
                &prompt,
                [](void* arg) -> uint32_t {
                    auto* w = static_cast<Work*>(arg);
                    w->onAnotherThread = std::this_thread::get_id() != w->caller;
                    for (int i = 0; i < 1000 && !w->seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return kWrongPin;
                },
                &work);
        });
    EXPECT_EQ(status, kWrongPin);
    EXPECT_TRUE(work.onAnotherThread);
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_TRUE(goneAfter);
    EXPECT_EQ(labels[kPinHeadingName], "Enter the PIN on the reader");
    EXPECT_EQ(labels[kPinTokenName], "Token: Demo Token");
    EXPECT_EQ(labels[kPinPadNoteName], "This window closes when the reader has finished.");
}

// The reader still has the PIN entry in hand when the display goes: its work is waited for, without
// spinning on the dead connection, and its status returned all the same.
TEST_F(PinDialogTest, LosingTheDisplayDuringThePinPadNoticeStillWaitsForTheWork) {
    StartDisplay();
    m_abandonDriver = true;
    struct Work {
        std::atomic<bool> killed{false};
        std::atomic<std::clock_t> cpuAtKill{0}, cpuAtEnd{0};
    } work;
    uint32_t status = 0;
    const NPQ_PIN_PROMPT prompt{sizeof(NPQ_PIN_PROMPT), 0, "Demo Token", "Alice"};
    WithPerson(
        [&](XDriver&, unsigned long) {
            m_xvfb->Kill();
            work.cpuAtKill = std::clock();  // the whole process's processor time
            work.killed = true;
        },
        [&] {
            status = TokenPinServices()->WithPinPadNotice(
                &prompt,
                [](void* arg) -> uint32_t {
                    auto* w = static_cast<Work*>(arg);
                    for (int i = 0; i < 1000 && !w->killed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                    w->cpuAtEnd = std::clock();
                    return kWrongPin;
                },
                &work);
        });
    EXPECT_EQ(status, kWrongPin);
    ASSERT_TRUE(work.killed);
    EXPECT_LT(work.cpuAtEnd - work.cpuAtKill, CLOCKS_PER_SEC / 2) << "busy while the reader worked";
}

// The entry's store: text that leaves it is overwritten, and it takes no more than its room.
TEST(WipingEntryBufferTest, DeletedBytesAreOverwrittenAndTheRoomIsKept) {
    GtkEntryBuffer* buffer = NewWipingEntryBuffer();
    gtk_entry_buffer_insert_text(buffer, 0, "135", -1);
    gtk_entry_buffer_insert_text(buffer, 1, "2", -1);
    gtk_entry_buffer_insert_text(buffer, 3, "4密", -1);
    EXPECT_STREQ(gtk_entry_buffer_get_text(buffer), "1234密5");
    EXPECT_EQ(gtk_entry_buffer_get_length(buffer), 6u);
    const char* store = gtk_entry_buffer_get_text(buffer);  // the store itself: it never moves
    gtk_entry_buffer_delete_text(buffer, 1, 2);
    EXPECT_STREQ(gtk_entry_buffer_get_text(buffer), "14密5");
    EXPECT_EQ(gtk_entry_buffer_get_bytes(buffer), 6u);
    gtk_entry_buffer_delete_text(buffer, 0, -1);
    EXPECT_EQ(gtk_entry_buffer_get_text(buffer), store);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(store[i], '\0') << "byte " << i << " left behind";

    const std::string full(kWipingEntryCapacity, '7');
    gtk_entry_buffer_insert_text(buffer, 0, full.c_str(), -1);
    gtk_entry_buffer_insert_text(buffer, 0, "8", -1);
    EXPECT_EQ(gtk_entry_buffer_get_text(buffer), full);
    g_object_unref(buffer);
}

}  // namespace
