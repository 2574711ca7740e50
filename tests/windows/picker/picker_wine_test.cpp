// The Windows picker as a user meets it under Wine: opened by the browser host's SelectCertificate
// over certificates made in Wine's "MY", on a private Xvfb (NPQ_WINE_DISPLAY), driven with real
// key presses through XTEST (xdotool) once the dialog has the focus, and read back from the
// dialog's windows and from a screenshot of the root window (xwd).
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/windows/host/browser_host.h"
#include "ui/card_layout.h"

namespace {

using namespace std::chrono_literals;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr wchar_t kContainer[] = L"npq-wine-picker";

std::string Hex(DWORD value) {
    char text[16];
    wsprintfA(text, "0x%08lX", value);
    return text;
}
#define ASSERT_WIN(call) ASSERT_TRUE(call) << #call << " failed, last error " << Hex(GetLastError())

// Runs a program of the machine Wine runs on (Wine starts ELF programs as they are) and waits
// for it to end, as far as Wine lets a Windows process see that (see WaitForFile).
void RunHostProgram(const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = commandLine;
    ASSERT_WIN(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    WaitForSingleObject(process.hProcess, 20000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// Wine's handle of a host program may signal before the program is done: a file it writes
// under another name and then renames is complete once it exists.
bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

// The root window as an XWD file at path (a host path).
void TakeScreenshot(const std::string& path) {
    const std::wstring file(path.begin(), path.end());
    RunHostProgram(L"Z:\\bin\\sh -c \"xwd -root -silent -out '" + file + L".part' && mv '" + file + L".part' '" +
                   file + L"'\"");
    WaitForFile("Z:" + path);
}

void Xdotool(const std::wstring& arguments) { RunHostProgram(L"Z:\\usr\\bin\\xdotool " + arguments); }

// Self-signed certificates with digitalSignature usage in the user's "MY", all on one key of the
// system RSA provider.
class PickerCertificates {
public:
    void Make(const std::wstring& subject) {
        HCRYPTPROV provider = 0;
        ASSERT_WIN(CryptAcquireContextW(&provider, kContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, 0));
        std::unique_ptr<void, void (*)(void*)> release(reinterpret_cast<void*>(provider), [](void* p) {
            CryptReleaseContext(reinterpret_cast<HCRYPTPROV>(p), 0);
        });
        DWORD nameSize = 0;
        ASSERT_WIN(CertStrToNameW(kEncoding, subject.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &nameSize, nullptr));
        std::vector<BYTE> name(nameSize);
        ASSERT_WIN(
            CertStrToNameW(kEncoding, subject.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &nameSize, nullptr));
        CERT_NAME_BLOB nameBlob{nameSize, name.data()};

        BYTE usageBits = CERT_DIGITAL_SIGNATURE_KEY_USAGE;
        CRYPT_BIT_BLOB usage{1, &usageBits, 7};
        DWORD usageSize = 0;
        ASSERT_WIN(CryptEncodeObject(kEncoding, X509_KEY_USAGE, &usage, nullptr, &usageSize));
        std::vector<BYTE> usageDer(usageSize);
        ASSERT_WIN(CryptEncodeObject(kEncoding, X509_KEY_USAGE, &usage, usageDer.data(), &usageSize));
        CERT_EXTENSION extension{const_cast<char*>(szOID_KEY_USAGE), TRUE, {usageSize, usageDer.data()}};
        CERT_EXTENSIONS extensions{1, &extension};

        CRYPT_KEY_PROV_INFO keyInfo{};
        keyInfo.pwszContainerName = const_cast<wchar_t*>(kContainer);
        keyInfo.pwszProvName = const_cast<wchar_t*>(MS_ENH_RSA_AES_PROV_W);
        keyInfo.dwProvType = PROV_RSA_AES;
        keyInfo.dwKeySpec = AT_SIGNATURE;
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<char*>(szOID_RSA_SHA256RSA), {}};
        PCCERT_CONTEXT made = CertCreateSelfSignCertificate(provider, &nameBlob, 0, &keyInfo, &algorithm, nullptr,
                                                            nullptr, &extensions);
        ASSERT_TRUE(made) << "CertCreateSelfSignCertificate " << Hex(GetLastError());
        HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
        ASSERT_TRUE(my) << Hex(GetLastError());
        const BOOL added = CertAddCertificateContextToStore(my, made, CERT_STORE_ADD_NEW, nullptr);
        const DWORD error = GetLastError();
        // Wine writes a system store out only when asked or when its last context is gone.
        CertControlStore(my, 0, CERT_STORE_CTRL_COMMIT, nullptr);
        CertFreeCertificateContext(made);
        CertCloseStore(my, 0);
        ASSERT_TRUE(added) << Hex(error);
    }

    static void MakeKey() {
        HCRYPTPROV provider = 0;
        ASSERT_WIN(CryptAcquireContextW(&provider, kContainer, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_NEWKEYSET));
        HCRYPTKEY key = 0;
        const BOOL generated = CryptGenKey(provider, AT_SIGNATURE, 2048U << 16, &key);
        if (generated) CryptDestroyKey(key);
        // The provider saves the key when the handle is released.
        CryptReleaseContext(provider, 0);
        ASSERT_TRUE(generated) << Hex(GetLastError());
    }
};

// The visible dialog of this process other than except, or null.
struct DialogSearch {
    HWND except;
    HWND found = nullptr;
};
BOOL CALLBACK TestDialog(HWND window, LPARAM data) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    auto* wanted = reinterpret_cast<DialogSearch*>(data);
    if (process == GetCurrentProcessId() && IsWindowVisible(window) && window != wanted->except &&
        std::wstring(className) == L"#32770") {
        wanted->found = window;
        return FALSE;
    }
    return TRUE;
}
HWND FindPicker(HWND except = nullptr) {
    DialogSearch search{except};
    EnumWindows(TestDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring Text(HWND window) {
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    return text;
}

// The pixels of the root window in an XWD file of ZPixmap pixels (Xvfb's depth 24).
struct Screenshot {
    int width = 0, height = 0, bytesPerLine = 0, bytesPerPixel = 4;
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    bool msbFirst = false;
    std::vector<unsigned char> pixels;

    static std::uint32_t Big(const unsigned char* p) {
        return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
    }
    bool Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (data.size() < 100) return false;
        auto field = [&](int i) { return Big(&data[static_cast<std::size_t>(i) * 4]); };
        const std::uint32_t headerSize = field(0), bitsPerPixel = field(11), colours = field(19);
        width = static_cast<int>(field(4));
        height = static_cast<int>(field(5));
        msbFirst = field(7) != 0;
        bytesPerLine = static_cast<int>(field(12));
        redMask = field(14);
        greenMask = field(15);
        blueMask = field(16);
        const std::size_t start = headerSize + colours * 12;
        // Xvfb's depth 24 comes in 3 or 4 bytes a pixel, depending on the visual xwd reads.
        bytesPerPixel = static_cast<int>(bitsPerPixel / 8);
        if ((bytesPerPixel != 3 && bytesPerPixel != 4) || width <= 0 || bytesPerLine < bytesPerPixel * width ||
            data.size() < start + static_cast<std::size_t>(bytesPerLine) * height)
            return false;
        pixels.assign(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
        return true;
    }
    static int Channel(std::uint32_t pixel, std::uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<int>((pixel >> shift) & 0xFF);
    }
    CardRgb At(int x, int y) const {
        const unsigned char* p =
            &pixels[static_cast<std::size_t>(y) * bytesPerLine + static_cast<std::size_t>(x) * bytesPerPixel];
        std::uint32_t pixel = 0;
        for (int i = 0; i < bytesPerPixel; ++i)
            pixel |= std::uint32_t{p[msbFirst ? bytesPerPixel - 1 - i : i]} << (8 * i);
        return {Channel(pixel, redMask), Channel(pixel, greenMask), Channel(pixel, blueMask)};
    }
};

std::string Show(CardRgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}
// Channels within tolerance of the wanted colour (the gradient's ends are its exact colours at most
// a step or two away).
testing::AssertionResult Near(CardRgb actual, CardRgb wanted, int tolerance = 0) {
    if (std::abs(actual.r - wanted.r) <= tolerance && std::abs(actual.g - wanted.g) <= tolerance &&
        std::abs(actual.b - wanted.b) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << Show(actual) << " is not " << Show(wanted);
}

// What a driver saw of the dialog before it ended it.
struct PickerSight {
    RECT dialog{}, list{};    // window rectangles
    int listRows = -1;        // the list box's row count
    std::wstring title, ok, cancel;
};

class WinePicker : public BrowserHost {
public:
    // What a browser does when the page goes away: the instance is destroyed.
    void DestroyInstance() {
        EXPECT_EQ(NPERR_NO_ERROR, pluginFuncs.destroy(&npp, nullptr));
        instanceLive = false;
    }
    bool InstanceLive() const { return instanceLive; }

protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DISPLAY")) << "the picker tests need a display (NPQ_WINE_DISPLAY)";
        BrowserHost::SetUp();
        if (HasFatalFailure()) return;
        PickerCertificates::MakeKey();
    }

    // Certificates "CN=<name>, O=<organisation>, C=CN" in the given order.
    void MakeCertificates(const std::wstring& organisation, const std::vector<std::wstring>& names) {
        PickerCertificates certificates;
        for (const std::wstring& name : names) {
            certificates.Make(L"CN=" + name + L", O=" + organisation + L", C=CN");
            if (HasFatalFailure()) return;
        }
    }

    // SelectCertificate with subject filter organisation while a driver thread waits for the picker
    // to have the focus, notes what it sees and then runs act on it. The call's answer; sight
    // stays empty when no picker appeared.
    bool Select(const std::string& organisation, const std::function<void(HWND)>& act, PickerSight* sight) {
        std::atomic<bool> done{false};
        std::thread driver([&] {
            HWND picker = nullptr;
            for (int i = 0; i < 200 && !done && !(picker = FindPicker()); ++i) std::this_thread::sleep_for(50ms);
            if (!picker) return;
            // Wine keeps the X window of a top-level window in this property.
            const auto xid = reinterpret_cast<std::uintptr_t>(GetPropW(picker, L"__wine_x11_whole_window"));
            for (int i = 0; i < 100 && GetForegroundWindow() != picker; ++i) std::this_thread::sleep_for(50ms);
            if (xid) Xdotool(L"windowfocus --sync " + std::to_wstring(xid));
            HWND list = GetDlgItem(picker, 1001);
            GetWindowRect(picker, &sight->dialog);
            GetWindowRect(list, &sight->list);
            sight->listRows = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
            sight->title = Text(picker);
            sight->ok = Text(GetDlgItem(picker, IDOK));
            sight->cancel = Text(GetDlgItem(picker, IDCANCEL));
            act(picker);
        });
        NPVariant result;
        const bool answered = Call("SelectCertificate", {StringArg(organisation), StringArg(""), StringArg(""),
                                                         StringArg("")},
                                   result);
        done = true;
        driver.join();
        const bool selected = answered && result.type == NPVariantType_Bool && result.value.boolValue;
        host.ReleaseVariant(result);
        return selected;
    }

    std::string SelectedName() {
        NPVariant result;
        if (!Call("GetSignCertInfo", {StringArg("SubjectCN")}, result)) return "<" + LastErrorDesc() + ">";
        std::string name = ResultString(result);
        host.ReleaseVariant(result);
        return name;
    }

    static std::function<void(HWND)> Keys(const std::wstring& keys) {
        return [keys](HWND) { Xdotool(L"key --delay 100 " + keys); };
    }
};

// Six cards sorted by name without regard to case whatever the store's order (which follows the
// random thumbprints, so six names leave an unsorted list little chance to pass); Enter takes the
// selected card, which starts at the first and follows the list's keys.
TEST_F(WinePicker, KeysChooseAmongTheSortedCards) {
    MakeCertificates(L"Picker Six", {L"Picker Delta", L"picker alpha", L"Picker Foxtrot", L"PICKER charlie",
                                     L"Picker Bravo", L"picker echo"});
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        const wchar_t* keys;
        const char* chosen;
    } cases[] = {
        {L"Return", "picker alpha"},
        {L"Down Return", "Picker Bravo"},
        {L"Down Down Return", "PICKER charlie"},
        {L"End Return", "Picker Foxtrot"},
        {L"End Up Return", "picker echo"},
    };
    for (const auto& c : cases) {
        PickerSight sight;
        EXPECT_TRUE(Select("Picker Six", Keys(c.keys), &sight)) << LastErrorDesc();
        EXPECT_EQ(6, sight.listRows);
        EXPECT_EQ(c.chosen, SelectedName()) << "keys " << std::string(c.keys, c.keys + wcslen(c.keys));
    }
}

// Escape ends the call with the cancel code and leaves nothing selected.
TEST_F(WinePicker, EscapeCancels) {
    MakeCertificates(L"Picker Three", {L"Picker One", L"Picker Two", L"Picker Three"});
    ASSERT_FALSE(HasFatalFailure());
    PickerSight sight;
    EXPECT_FALSE(Select("Picker Three", Keys(L"Escape"), &sight));
    EXPECT_EQ(3, sight.listRows);
    EXPECT_EQ("User canceled operation.\n(0xa0071002)", LastErrorDesc());
    EXPECT_EQ("<Certificate is not ready.\n(0xa0072001)>", SelectedName());
}

// The list shows (screen height - 500) / 80 rows at most: 3 of 3 cards, 7 of 10 on a screen 1080
// pixels high, and the dialog grows by the rows it adds.
TEST_F(WinePicker, TheScreenHeightLimitsTheRows) {
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    ASSERT_GE(screenHeight, 500 + 7 * kRowHeight) << "the display is too low to tell 3 rows from 7";
    MakeCertificates(L"Picker Three", {L"Three A", L"Three B", L"Three C"});
    std::vector<std::wstring> ten;
    for (wchar_t c = L'A'; c < L'A' + 10; ++c) ten.push_back(std::wstring(L"Ten ") + c);
    MakeCertificates(L"Picker Ten", ten);
    ASSERT_FALSE(HasFatalFailure());

    PickerSight three, tenSight;
    EXPECT_FALSE(Select("Picker Three", Keys(L"Escape"), &three));
    EXPECT_FALSE(Select("Picker Ten", Keys(L"Escape"), &tenSight));
    ASSERT_EQ(3, three.listRows);
    ASSERT_EQ(10, tenSight.listRows);
    const int frame = GetSystemMetrics(SM_CYDLGFRAME);
    const int rowsOfTen = PickerRowCount(screenHeight, 10);
    EXPECT_EQ(2 * frame + 3 * kRowHeight, three.list.bottom - three.list.top);
    EXPECT_EQ(2 * frame + rowsOfTen * kRowHeight, tenSight.list.bottom - tenSight.list.top);
    EXPECT_EQ((rowsOfTen - 3) * kRowHeight,
              (tenSight.dialog.bottom - tenSight.dialog.top) - (three.dialog.bottom - three.dialog.top));
    // Centred on the screen's height.
    EXPECT_NEAR((screenHeight - (tenSight.dialog.bottom - tenSight.dialog.top)) / 2, tenSight.dialog.top, 1);
}

// Read from the screen: the selected first card has the selection's border and gradient, and the
// card under the pointer the hover's, found by hit-testing the cursor.
TEST_F(WinePicker, SelectedAndHoveredCardsHaveTheirColours) {
    MakeCertificates(L"Picker Three", {L"Picker One", L"Picker Two", L"Picker Three"});
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = "/tmp/npq-picker-" + std::to_string(GetCurrentProcessId()) + ".xwd";
    POINT origin{};
    RECT firstRow{};
    PickerSight sight;
    Select(
        "Picker Three",
        [&](HWND picker) {
            HWND list = GetDlgItem(picker, 1001);
            ClientToScreen(list, &origin);
            SendMessageW(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&firstRow));
            // The pointer rests on the second card, right of its texts' start.
            Xdotool(L"mousemove --sync " + std::to_wstring(origin.x + 300) + L" " +
                    std::to_wstring(origin.y + kRowHeight + kRowHeight / 2));
            Xdotool(L"mousemove --sync " + std::to_wstring(origin.x + 305) + L" " +
                    std::to_wstring(origin.y + kRowHeight + kRowHeight / 2));
            std::this_thread::sleep_for(500ms);
            TakeScreenshot(path);
            Xdotool(L"key Escape");
        },
        &sight);
    ASSERT_EQ(3, sight.listRows);
    Screenshot shot;
    ASSERT_TRUE(shot.Read("Z:" + path)) << path;
    DeleteFileA(("Z:" + path).c_str());
    const int x = origin.x + (firstRow.right - firstRow.left) / 2, top = origin.y + firstRow.top;
    ASSERT_LT(top + 2 * kRowHeight, shot.height);
    EXPECT_TRUE(Near(shot.At(x, top), kSelectedCard.border));
    EXPECT_TRUE(Near(shot.At(x, top + 1), kSelectedCard.top, 2));
    EXPECT_TRUE(Near(shot.At(x, top + kRowHeight - 2), kSelectedCard.bottom, 3));
    EXPECT_TRUE(Near(shot.At(x, top + kRowHeight - 1), kSelectedCard.border));
    EXPECT_TRUE(Near(shot.At(x, top + kRowHeight), kHoverCard.border));
    EXPECT_TRUE(Near(shot.At(x, top + kRowHeight + 1), kHoverCard.top, 2));
    EXPECT_TRUE(Near(shot.At(x, top + 2 * kRowHeight - 2), kHoverCard.bottom, 3));
    // The third card is plain white.
    EXPECT_TRUE(Near(shot.At(x, top + 2 * kRowHeight + 1), CardRgb{255, 255, 255}));
}

// A double-click on a card opens the system's certificate viewer over the picker, which stays
// open when the viewer closes.
TEST_F(WinePicker, DoubleClickShowsTheCertificateViewer) {
    MakeCertificates(L"Picker Three", {L"Picker One", L"Picker Two", L"Picker Three"});
    ASSERT_FALSE(HasFatalFailure());
    std::wstring viewerTitle;
    bool pickerStayed = false;
    PickerSight sight;
    EXPECT_FALSE(Select(
        "Picker Three",
        [&](HWND picker) {
            POINT origin{};
            ClientToScreen(GetDlgItem(picker, 1001), &origin);
            Xdotool(L"mousemove --sync " + std::to_wstring(origin.x + 200) + L" " +
                    std::to_wstring(origin.y + kRowHeight + kRowHeight / 2));
            Xdotool(L"click --repeat 2 --delay 80 1");
            // The viewer is the one other dialog. Wine loads its libraries on its first use, which takes
            // long on a busy machine and longer still where 32-bit Wine runs through qemu-user.
            HWND viewer = nullptr;
            for (int i = 0; i < 600 && !(viewer = FindPicker(picker)); ++i) std::this_thread::sleep_for(100ms);
            if (viewer) {
                viewerTitle = Text(viewer);
                PostMessageW(viewer, WM_CLOSE, 0, 0);
                for (int i = 0; i < 50 && IsWindow(viewer) && IsWindowVisible(viewer); ++i)
                    std::this_thread::sleep_for(100ms);
            }
            pickerStayed = IsWindowVisible(picker) != FALSE;
            if (const auto xid = reinterpret_cast<std::uintptr_t>(GetPropW(picker, L"__wine_x11_whole_window")))
                Xdotool(L"windowfocus --sync " + std::to_wstring(xid));
            Xdotool(L"key Escape");
        },
        &sight));
    EXPECT_FALSE(viewerTitle.empty()) << "no viewer appeared";
    EXPECT_TRUE(pickerStayed);
    EXPECT_EQ("User canceled operation.\n(0xa0071002)", LastErrorDesc());
}

// The page goes away while the picker waits: the browser destroys the instance from its own loop
// (here a timer of the picker's loop), the picker closes and the call ends as Cancel ends it.
TEST_F(WinePicker, DestroyingTheInstanceClosesThePicker) {
    MakeCertificates(L"Picker Three", {L"Picker One", L"Picker Two"});
    ASSERT_FALSE(HasFatalFailure());
    static WinePicker* current = nullptr;
    current = this;
    struct Page {
        static void CALLBACK GoAway(HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            if (current->InstanceLive() && FindPicker()) current->DestroyInstance();
        }
    };
    const UINT_PTR timer = SetTimer(nullptr, 0, 3000, Page::GoAway);
    ASSERT_NE(0u, timer);
    PickerSight sight;
    bool outlived = false;  // still open long after the timer: ended by Escape instead
    EXPECT_FALSE(Select(
        "Picker Three",
        [&outlived](HWND picker) {
            for (int i = 0; i < 100 && IsWindow(picker); ++i) std::this_thread::sleep_for(100ms);
            if ((outlived = IsWindow(picker) != FALSE)) Xdotool(L"key Escape");
        },
        &sight));
    KillTimer(nullptr, timer);
    EXPECT_FALSE(outlived);
    EXPECT_EQ(2, sight.listRows);
    EXPECT_FALSE(instanceLive) << "the picker did not wait for the timer";
    EXPECT_EQ(nullptr, FindPicker());
    EXPECT_EQ("User canceled operation.\n(0xa0071002)", LastErrorDesc());
}

// The dialog's texts in the user's language: Chinese under zh_CN (NPQ_PICKER_LANGUAGE=zh).
TEST_F(WinePicker, TextsFollowTheUserInterfaceLanguage) {
    MakeCertificates(L"Picker Three", {L"Picker One", L"Picker Two"});
    ASSERT_FALSE(HasFatalFailure());
    PickerSight sight;
    EXPECT_FALSE(Select("Picker Three", Keys(L"Escape"), &sight));
    const char* language = std::getenv("NPQ_PICKER_LANGUAGE");
    if (language && std::string(language) == "zh") {
        EXPECT_EQ(L"Windows 安全", sight.title);
        EXPECT_EQ(L"确定", sight.ok);
        EXPECT_EQ(L"取消", sight.cancel);
        EXPECT_EQ("用户取消选择证书\n(0xa0071002)", LastErrorDesc());
    } else {
        EXPECT_EQ(L"Windows Security", sight.title);
        EXPECT_EQ(L"OK", sight.ok);
        EXPECT_EQ(L"Cancel", sight.cancel);
    }
}

// Not a test: the README's picture of the picker (scripts/picker-screenshots-windows.sh). With
// NPQ_PICKER_PICTURE naming a host path, the root window goes there as XWD with the pointer on the
// second card, and the dialog's rectangle to PATH.rect. The picture is taken before the tool tip
// appears: Xvfb has no compositor, and the tool tip's layered window reads back black.
TEST_F(WinePicker, DISABLED_Picture) {
    const char* picture = std::getenv("NPQ_PICKER_PICTURE");
    ASSERT_TRUE(picture);
    PickerCertificates certificates;
    for (const wchar_t* subject : {L"CN=Alice Johnson, O=Tolmera Bank, C=CN", L"CN=张伟, O=中国测试银行, C=CN",
                                   L"CN=李娜, O=中国测试银行, C=CN"}) {
        certificates.Make(subject);
        ASSERT_FALSE(HasFatalFailure());
    }
    PickerSight sight;
    Select(
        "Tolmera Bank#\xE4\xB8\xAD\xE5\x9B\xBD\xE6\xB5\x8B\xE8\xAF\x95\xE9\x93\xB6\xE8\xA1\x8C",
        [&](HWND picker) {
            POINT origin{};
            ClientToScreen(GetDlgItem(picker, 1001), &origin);
            const std::wstring y = std::to_wstring(origin.y + kRowHeight + kRowHeight / 2);
            Xdotool(L"mousemove --sync " + std::to_wstring(origin.x + 250) + L" " + y);
            Xdotool(L"mousemove --sync " + std::to_wstring(origin.x + 255) + L" " + y);
            std::this_thread::sleep_for(200ms);
            TakeScreenshot(picture);
            RECT dialog{};
            GetWindowRect(picker, &dialog);
            std::ofstream("Z:" + std::string(picture) + ".rect")
                << dialog.left << " " << dialog.top << " " << dialog.right << " " << dialog.bottom << "\n";
            Xdotool(L"key Escape");
        },
        &sight);
    EXPECT_EQ(3, sight.listRows);
}

}  // namespace
