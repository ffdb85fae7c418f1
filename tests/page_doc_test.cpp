// The page built into the binary: one self-contained document with its style and script in
// place, asking for nothing outside itself.
#include "app/page_doc.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(PageDoc, OneSelfContainedDocument) {
  std::string d(kv::pageDocument());
  ASSERT_GT(d.size(), 20000u);
  EXPECT_EQ(d.rfind("<!doctype html>", 0), 0u);
  EXPECT_EQ(d.find("/*@STYLE@*/"), std::string::npos) << "style not joined in";
  EXPECT_EQ(d.find("/*@SCRIPT@*/"), std::string::npos) << "script not joined in";
  EXPECT_NE(d.find("<html lang=\"ko\" data-theme=\"light\">"), std::string::npos);
  EXPECT_NE(d.find("<link rel=\"icon\" href=\"data:,\">"), std::string::npos);
  // No outside resources: every src, href or url() is local, a data URL or a fragment.
  std::regex ref(R"re((?:src|href)\s*=\s*["']([^"']*)["']|url\(\s*["']?([^"')]*))re");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), ref); it != std::sregex_iterator(); ++it) {
    std::string u = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    EXPECT_FALSE(u.find("//") != std::string::npos) << "outside resource: " << u;
  }
  EXPECT_EQ(d.find("http://"), std::string::npos);
  EXPECT_EQ(d.find("https://"), std::string::npos);
}
