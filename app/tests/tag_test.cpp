#include "app/tag_reader.h"
#include "app/tag_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "app/file_layer.h"
#include "tests/support/test_support.h"

namespace qvn {
namespace {

// The tree as one line: elements as NAME(...), integers as i12, reals as r1.5, strings as "s".
std::string Dump(const TagNode& node) {
    std::string out;
    for (const TagNode& child : node.Children()) {
        if (!out.empty()) out += " ";
        switch (child.Kind()) {
            case TagKind::kElement:
                out += std::string(child.Text()) + "(" + Dump(child) + ")";
                break;
            case TagKind::kInteger:
                out += "i" + std::to_string(child.AsInt());
                break;
            case TagKind::kReal: {
                char buffer[32];
                std::snprintf(buffer, sizeof buffer, "r%g", child.AsFloat());
                out += buffer;
                break;
            }
            case TagKind::kString:
                out += "\"" + std::string(child.Text()) + "\"";
                break;
            case TagKind::kRoot:
                out += "ROOT?";
                break;
        }
    }
    return out;
}

TEST(TagRead, TextsBecomeTrees) {
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        {"", ""},
        {"<A>\n</A>\n", "A()"},
        {"<A>\r\n\t12\r\n\t-1.50\r\n\t\"x y\"\r\n</A>\r\n", "A(i12 r-1.5 \"x y\")"},
        {"<A>\n-12\n</A>\n", "A(i-12)"},
        {"<A>\n3.\n</A>\n", "A(r3)"},
        {"<A>\n</>\n", "A()"},  // an empty close name closes what is open
        {"<A>\n<B>\n1\n</B>\n<B>\n2\n</B>\n</A>\n", "A(B(i1) B(i2))"},
        {"<A>\n1e5\n</A>\n", "A(i1 i5)"},  // no exponents: 1, a skipped e, 5
        {"<A>\n1.0f\n</A>\n", "A(r1)"},    // the f ends the real and goes with it
        {"<A>\n12-3\n</A>\n", "A(i12)"},   // a later "-" ends the value
        {"<A>\n-.5\n</A>\n", "A(r-0.5)"},
        {"<A>\n\"<not a tag>\"\n</A>\n", "A(\"<not a tag>\")"},
        {"words and , punctuation are skipped <A>\n</A>", "A()"},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        TagTree tree;
        ASSERT_EQ(ParseTagText(tree, text), 0) << text;
        ASSERT_NE(GetRoot(tree), nullptr);
        EXPECT_EQ(Dump(*GetRoot(tree)), c.tree) << text;
    }
}

TEST(TagRead, ErrorsDiscardTheTree) {
    const char* cases[] = {
        "<A>\n",                   // still open at the end
        "<A>\n<B>\n</A>\n</B>\n",  // outer closed while inner is open
        "</A>\n",                  // nothing open
        "<A>\n</B>\n",             // wrong name
        "<>\n",                    // empty open name
        "<A",                      // end of text inside an open tag
        "<A<B>>",                  // "<" inside an open tag
        "<A>\n</A",                // end of text inside a close tag
        "<A>\n</A/>\n",            // "/" inside a close tag
        "<A>\n</<A>\n",            // "<" inside a close tag
        "<A>\n1.2.3\n</A>\n",      // two full stops
        "<A>\n\"open string\n</A>\n",
        "<A>\n7</A>\n",  // the number swallows "<", leaving A open
    };
    for (const char* text : cases) {
        TagTree tree;
        ParseTagText(tree, "<OLD>\n</OLD>\n");
        TagError error = TagError::kNone;
        EXPECT_EQ(ParseTagText(tree, text, &error), -1) << text;
        EXPECT_EQ(error, TagError::kMalformed) << text;
        EXPECT_EQ(GetRoot(tree), nullptr) << text;
    }
}

// The limit itself reads; one level more fails as too deep, which callers name.
TEST(TagRead, NestingStopsAtTheLimit) {
    for (const int depth : {kMaxTagDepth, kMaxTagDepth + 1}) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += "<A>\n";
        for (int i = 0; i < depth; ++i) text += "</A>\n";
        TagTree tree;
        TagError error = TagError::kUnreadable;
        const bool deeper = depth > kMaxTagDepth;
        EXPECT_EQ(ParseTagText(tree, text, &error), deeper ? -1 : 0) << depth;
        EXPECT_EQ(error, deeper ? TagError::kTooDeep : TagError::kNone) << depth;
    }
}

TEST(TagRead, SlashInAnOpenTagMakesItAClose) {
    TagTree tree;
    EXPECT_EQ(ParseTagText(tree, "<B>\n<A/B>\n"), 0);  // "<A/B>" closes B
    EXPECT_EQ(ParseTagText(tree, "<A/>"), -1);         // closes with an empty name: nothing open
    EXPECT_EQ(ParseTagText(tree, "<A>\n<X/>\n"), 0);   // "<X/>" closes A
}

TEST(TagRead, NumberAtTheVeryEndEndsTheScan) {
    TagTree tree;
    ASSERT_EQ(ParseTagText(tree, "42"), 0);
    EXPECT_EQ(Dump(*GetRoot(tree)), "i42");
}

TEST(TagRead, NumbersConvertByTheirKind) {
    TagTree tree;
    ASSERT_EQ(ParseTagText(tree, "1\n2.75\n-2.75\n\"s\"\n3000000000.0\n"), 0);
    const TagNode* root = GetRoot(tree);
    EXPECT_FLOAT_EQ(root->Child(0)->AsFloat(), 1.0f);  // never the bits of integer 1
    EXPECT_EQ(root->Child(1)->AsInt(), 2);
    EXPECT_EQ(root->Child(2)->AsInt(), -2);
    EXPECT_EQ(root->Child(3)->AsInt(), 0);
    EXPECT_EQ(root->Child(4)->AsInt(), 2147483647);
    EXPECT_EQ(root->Child(5), nullptr);
    EXPECT_EQ(root->Child(-1), nullptr);
}

TEST(TagRead, FindElementMatchesElementsByExactName) {
    TagTree tree;
    ASSERT_EQ(
        ParseTagText(tree, "\"MESH\"\n<mesh>\n</mesh>\n<MESH>\n1\n</MESH>\n<MESH>\n2\n</MESH>\n"),
        0);
    const TagNode* root = GetRoot(tree);
    const TagNode* mesh = FindElement(root, "MESH");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->Child(0)->AsInt(), 1);  // the first of two, past a string and another case
    EXPECT_TRUE(IsNamed(mesh, "MESH"));
    EXPECT_FALSE(IsNamed(root->Child(0), "MESH"));
    EXPECT_FALSE(IsElement(root->Child(0)));
    EXPECT_EQ(FindElement(root, "NONE"), nullptr);
    EXPECT_EQ(FindElement(nullptr, "MESH"), nullptr);
}

TEST(TagFile, WriterOutputReadsBack) {
    testing::TempDir dir;
    const std::string path = dir / "scene.txt";
    {
        ScopedDataFile file(OpenFile(path, "wb"));
        ASSERT_NE(file, nullptr);
        SetTagOutput(file.get());
        const int start = GetTagDepth();
        ASSERT_EQ(WriteTag(0, "SCENE", true), 0);
        ASSERT_EQ(WriteTag(1, "MESH", true), 0);
        EXPECT_EQ(WriteTag(2, "BAD<NAME", true), 0);  // silently not written
        EXPECT_EQ(GetTagDepth(), start + 2);
        ASSERT_EQ(WriteIndented(2, "\"%s\"\n", "box"), 0);
        ASSERT_EQ(WriteIndented(2, "%i\n", -7), 0);
        ASSERT_EQ(WriteIndented(2, "%20f\n", 1.5), 0);
        const std::string long_name(5000, 'n');  // longer than any fixed line buffer
        ASSERT_EQ(WriteIndented(2, "\"%s\"\n", long_name.c_str()), 0);
        ASSERT_EQ(WriteTag(2, "MESH", false), 0);
        ASSERT_EQ(WriteTag(1, "SCENE", false), 0);
        EXPECT_EQ(GetTagDepth(), start);
        ClearTagOutput();
    }
    const std::string text = testing::ReadBytes(path);
    EXPECT_EQ(text.substr(0, 28), "<SCENE>\n\t<MESH>\n\t\t\"box\"\n\t\t-7");
    EXPECT_NE(text.find("\t\t            1.500000\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 18), "\t</MESH>\n</SCENE>\n");

    TagTree tree;
    ASSERT_EQ(ReadTagFile(tree, path), 0);
    const TagNode* mesh = FindElement(FindElement(GetRoot(tree), "SCENE"), "MESH");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->ChildCount(), 4);
    EXPECT_EQ(mesh->Child(1)->AsInt(), -7);
    EXPECT_FLOAT_EQ(mesh->Child(2)->AsFloat(), 1.5f);
    EXPECT_EQ(mesh->Child(3)->Text().size(), 5000u);
}

TEST(TagFile, UnreadableFilesFail) {
    testing::TempDir dir;
    TagTree tree;
    TagError error = TagError::kNone;
    EXPECT_EQ(ReadTagFile(tree, dir / "missing.txt", &error), -1);
    EXPECT_EQ(error, TagError::kUnreadable);
    EXPECT_EQ(ReadTagFile(tree, dir.Write("broken.txt", "<A>\n"), &error), -1);
    EXPECT_EQ(error, TagError::kMalformed);
    EXPECT_EQ(GetRoot(tree), nullptr);
    ASSERT_EQ(ReadTagFile(tree, dir.Write("empty.txt", "")), 0);
    EXPECT_EQ(GetRoot(tree)->ChildCount(), 0);
}

TEST(TagWrite, WritesFailWithoutAnOutput) {
    ClearTagOutput();
    EXPECT_EQ(WriteTag(0, "A", true), -1);
    EXPECT_EQ(WriteIndented(0, "%i\n", 1), -1);
    EXPECT_TRUE(IsValidTagName("MESH"));
    EXPECT_FALSE(IsValidTagName("A/B"));
    EXPECT_FALSE(IsValidTagName("A>"));
}

}  // namespace
}  // namespace qvn
