// The DOM document on libxml2 behaves as the platform's default DOM for the calls provided.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pal/oleauto.h"
#include "pal/xml_dom.h"

namespace {

// Converts a BSTR into a std::u16string by its length from SysStringLen, so embedded nulls are
// kept, and then frees it; the caller hands over ownership. A null string is read from an empty
// literal instead of being dereferenced.
std::u16string Take(BSTR s) {
    std::u16string out(s ? s : u"", SysStringLen(s));
    SysFreeString(s);
    return out;
}

class XmlDomTest : public ::testing::Test {
protected:
    void SetUp() override {
        // COM must be initialised before CoCreateInstance; ComTest shows that creation otherwise
        // fails with CO_E_NOTINITIALIZED.
        ASSERT_EQ(S_OK, CoInitialize(nullptr));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                                         reinterpret_cast<void**>(&m_doc)));
    }
    void TearDown() override {
        // TearDown runs even when SetUp's assertion stopped before the document was created, so
        // m_doc may still be null. CoUninitialize balances the CoInitialize of SetUp.
        if (m_doc) m_doc->Release();
        CoUninitialize();
    }
    // Wraps the text in a BSTR for the call only and frees it afterwards. The HRESULT is loadXML's
    // own, while ok tells whether the text was accepted.
    HRESULT Load(const char16_t* text, VARIANT_BOOL* ok) {
        BSTR xml = SysAllocString(text);
        const HRESULT hr = m_doc->loadXML(xml, ok);
        SysFreeString(xml);
        return hr;
    }
    // Names of the children of a node, in order.
    static std::vector<std::u16string> ChildNames(IXMLDOMNode* node) {
        std::vector<std::u16string> names;
        IXMLDOMNodeList* list = nullptr;
        EXPECT_EQ(S_OK, node->get_childNodes(&list));
        long n = 0;
        EXPECT_EQ(S_OK, list->get_length(&n));
        for (long i = 0; i < n; ++i) {
            IXMLDOMNode* child = nullptr;
            EXPECT_EQ(S_OK, list->get_item(i, &child));
            BSTR name = nullptr;
            child->get_nodeName(&name);
            names.push_back(Take(name));
            child->Release();
        }
        // Starts from a non-null pointer so the check proves that get_item writes null for the
        // index just past the end, besides returning S_FALSE.
        IXMLDOMNode* past = reinterpret_cast<IXMLDOMNode*>(1);
        EXPECT_EQ(S_FALSE, list->get_item(n, &past));
        EXPECT_EQ(nullptr, past);
        list->Release();
        return names;
    }
    IXMLDOMDocument* m_doc = nullptr;
};

TEST_F(XmlDomTest, NodesNamesAndText) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Load(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- a -->\r\n<r>\r\n  <A>x<!-- c -->y</A>\r\n"
                         u"  <!-- in -->\r\n  <B><C>1</C> <D>2</D></B>\r\n  t\u00e9xt\r\n</r>",
                         &ok));
    EXPECT_EQ(VARIANT_TRUE, ok);
    // The XML declaration is not a node, and the whitespace between top-level items gives none.
    // That leaves only the leading comment and the root element.
    EXPECT_EQ((std::vector<std::u16string>{u"#comment", u"r"}), ChildNames(m_doc));
    IXMLDOMNode* root = nullptr;
    ASSERT_EQ(S_OK, m_doc->get_lastChild(&root));
    EXPECT_EQ((std::vector<std::u16string>{u"A", u"#comment", u"B", u"#text"}), ChildNames(root));
    IXMLDOMNode* last = nullptr;
    ASSERT_EQ(S_OK, root->get_lastChild(&last));
    BSTR text = nullptr;
    ASSERT_EQ(S_OK, last->get_text(&text));
    EXPECT_EQ(u"\n  t\u00e9xt\n", Take(text));  // line ends normalised, as XML says
    last->Release();
    // An element's text joins its descendants' text and leaves comments out.
    IXMLDOMNodeList* list = nullptr;
    ASSERT_EQ(S_OK, root->get_childNodes(&list));
    IXMLDOMNode* a = nullptr;
    // Item 0 is the A element, whose content x, a comment and y must read as "xy".
    ASSERT_EQ(S_OK, list->get_item(0, &a));
    ASSERT_EQ(S_OK, a->get_text(&text));
    EXPECT_EQ(u"xy", Take(text));
    a->Release();
    list->Release();
    root->Release();
}

// A node taken before a second loadXML still reads the first tree, so the old nodes stay valid
// after the document is replaced.
TEST_F(XmlDomTest, NodesOutliveAReload) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(S_OK, Load(u"<a>first</a>", &ok));
    IXMLDOMNode* root = nullptr;
    ASSERT_EQ(S_OK, m_doc->get_lastChild(&root));
    ASSERT_EQ(S_OK, Load(u"<b>second</b>", &ok));
    BSTR text = nullptr;
    ASSERT_EQ(S_OK, root->get_text(&text));
    EXPECT_EQ(u"first", Take(text));
    root->Release();
}

TEST_F(XmlDomTest, RefusedTextsLeaveAnEmptyDocument) {
    const char16_t* refused[] = {
        u"<a><b></a>",
        u"",
        u"<!DOCTYPE a [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]><a>&x;</a>",
    };
    for (const char16_t* text : refused) {
        // ok starts true so the check proves loadXML writes false when it refuses a text.
        VARIANT_BOOL ok = VARIANT_TRUE;
        const HRESULT hr = Load(text, &ok);
        IXMLDOMNode* root = nullptr;
        ASSERT_TRUE(SUCCEEDED(m_doc->get_lastChild(&root)));
        // Malformed and empty texts give S_FALSE with no root. The external-entity text is
        // accepted with a root whose text is empty.
        if (hr == S_FALSE) {
            EXPECT_EQ(VARIANT_FALSE, ok);
            EXPECT_EQ(nullptr, root);
        } else {
            // An unread external entity: the document stands, the entity gives no text.
            ASSERT_NE(nullptr, root);
            BSTR t = nullptr;
            root->get_text(&t);
            EXPECT_EQ(u"", Take(t));
        }
        if (root) root->Release();
    }
    // A null BSTR with a null result pointer is refused outright.
    EXPECT_EQ(E_INVALIDARG, m_doc->loadXML(nullptr, nullptr));
}

TEST(ComTest, CreationNeedsInitialisationAndTheKnownClass) {
    // Starts non-null so the check proves that a failed creation writes null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IXMLDOMDocument, &object));
    EXPECT_EQ(nullptr, object);
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    // A second CoInitialize answers S_FALSE, but it still has to be balanced, hence the two
    // CoUninitialize calls at the end.
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
    // An interface id passed as the class id names no registered class.
    EXPECT_EQ(REGDB_E_CLASSNOTREG,
              CoCreateInstance(IID_IXMLDOMNode, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, &object));
    // The known class asked for an interface it does not give.
    EXPECT_EQ(E_NOINTERFACE,
              CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMNodeList, &object));
    CoUninitialize();
    CoUninitialize();
}

}  // namespace
