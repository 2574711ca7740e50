// The picker with many certificates: the cost of drawing one card (each pointer move or scroll
// step repaints the visible ones, about seven) and the time from the call to the first card on
// screen with 1,000 certificates, on a private Xvfb.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "tests/ui/picker_fixture.h"
#include "ui/certificate_list.h"
#include "ui/select_certificate_dlg.h"
#include "ui/ui.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<uitest::CertPtr>& Certificates(std::size_t count) {
    static std::vector<uitest::CertPtr> certs;
    while (certs.size() < count) certs.push_back(uitest::MakeCert("Certificate holder " + std::to_string(certs.size())));
    return certs;
}

void BM_DrawItem(benchmark::State& state) {
    CCertificateList list;
    DisplayItemList items(1);
    items[0].strName = u"张伟 Alice Johnson";
    items[0].strIssuer = u"Issuer: 中国测试银行";
    items[0].strSerial = u"SN: 5e6f7081";
    items[0].strValidity = u"Valid From: 06/15/2023 to 06/14/2028";
    if (FAILED(list.Initialize(AttachModuleResources(), TRUE, items))) {
        state.SkipWithError("images did not load");
        return;
    }
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 383, kRowHeight);
    cairo_t* cr = cairo_create(target);
    for (auto _ : state) {
        list.DrawItem(cr, 0, 383);
        cairo_surface_flush(target);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(target);
}
BENCHMARK(BM_DrawItem)->Unit(benchmark::kMicrosecond);

// The cards' texts of 1,000 certificates, read without a window: the part of the first paint that
// is certificate queries and the private-key look-up of each certificate.
void BM_LoadCertificates(benchmark::State& state) {
    const auto& certs = Certificates(static_cast<std::size_t>(state.range(0)));
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i)
        CertAddCertificateContextToStore(store, certs[i].get(), CERT_STORE_ADD_USE_EXISTING, nullptr);
    for (auto _ : state) {
        CSelectCertificateDlg dialog(AttachModuleResources());
        if (FAILED(dialog.LoadCertificates(store))) state.SkipWithError("LoadCertificates failed");
    }
    CertCloseStore(store, 0);
}
BENCHMARK(BM_LoadCertificates)->Arg(1000)->Unit(benchmark::kMillisecond);

// The first draw of a card ends the dialog: the time measured is the call's start to that draw.
Clock::time_point g_firstPaint;
bool g_painted = false;

gboolean CloseOnIdle(gpointer window) {
    gtk_window_close(GTK_WINDOW(window));
    return G_SOURCE_REMOVE;
}

gboolean OnDraw(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
    GtkWidget* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (!g_painted && GTK_IS_DRAWING_AREA(widget) && GTK_IS_LIST_BOX_ROW(gtk_widget_get_parent(widget))) {
        g_painted = true;
        g_firstPaint = Clock::now();
        g_idle_add(CloseOnIdle, gtk_widget_get_toplevel(widget));
    }
    return TRUE;
}

void BM_FirstPaint(benchmark::State& state) {
    static uitest::PrivateXvfb xvfb(1920, 1080);
    if (!xvfb.Started()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const auto& certs = Certificates(static_cast<std::size_t>(state.range(0)));
    CertificateSet set;
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)); ++i) set.push_back(certs[i].get());
    const SelectCertificateRequest request{0, AttachModuleResources(), 1, 0, 0, 0, 0};
    bool hooked = false;
    for (auto _ : state) {
        g_painted = false;
        const auto start = Clock::now();
        PCCERT_CONTEXT selected = nullptr;
        // GTK starts inside the first call; the hook needs its types, so the first run only warms up.
        if (!hooked && gtk_init_check(nullptr, nullptr)) {
            g_signal_add_emission_hook(g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, OnDraw, nullptr, nullptr);
            hooked = true;
        }
        CustomCryptUIDlgSelectCertificate(&request, &selected, set);
        if (selected) CertFreeCertificateContext(selected);
        if (!g_painted) {
            state.SkipWithError("no card was drawn");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(g_firstPaint - start).count());
    }
}
BENCHMARK(BM_FirstPaint)->Arg(10)->Arg(1000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
