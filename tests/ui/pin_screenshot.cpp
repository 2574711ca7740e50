// Renders the PIN dialog after a wrong PIN, with few tries left and four digits typed, on a
// private Xvfb and writes a PNG of its window: pin_screenshot <output.png> <token> <certificate>.
// The language follows LANGUAGE/LANG as in the module.
#include <cstdio>
#include <thread>

#include "resources/resources.h"
#include "tests/ui/picker_fixture.h"
#include "tests/ui/shot_png.h"
#include "ui/load_certificates.h"
#include "ui/ui.h"
#include "ui/utf8_text.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pin_screenshot <output.png> <token> <certificate>\n");
        return 2;
    }
    uitest::PrivateXvfb xvfb(1280, 1024);
    if (!xvfb.Started()) {
        std::fprintf(stderr, "pin_screenshot: Xvfb did not start\n");
        return 1;
    }
    const std::string title = ui::LoadUtf8String(AttachModuleResources(), IDS_DIALOG_TITLE, "Windows Security");
    bool written = false;
    std::thread user([&] {
        uitest::XDriver driver(xvfb.Name());
        const unsigned long window = driver.WaitForWindow(title);
        if (!window) return;
        driver.Focus(window);
        for (const char* key : {"1", "2", "3", "4"}) driver.Key(key);
        driver.Settle(600);  // past the cursor's blink, drawn or not
        written = uitest::WriteShotPng(driver.Capture(window), argv[1]);
        driver.Key("Escape");
    });
    const NPQ_PIN_PROMPT prompt{sizeof(NPQ_PIN_PROMPT), NPQ_PIN_PROMPT_RETRY | NPQ_PIN_PROMPT_FEW_TRIES, argv[2],
                                argv[3]};
    char pin[64];
    uint32_t size = sizeof pin;
    TokenPinServices()->AskPin(&prompt, pin, &size);
    user.join();
    if (!written) std::fprintf(stderr, "pin_screenshot: no picture taken\n");
    return written ? 0 : 1;
}
