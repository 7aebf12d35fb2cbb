/*
 * Builds a document for each shared variant and hands it to the engine's own parser, so a setting
 * the engine refuses shows up here under the variant's name.
 */
#include <gtest/gtest.h>

#include "engine/config/config.h"
#include "service/xcfg/variants.h"

namespace orlix::xcfg {
namespace {

TEST(EngineAccepts, EveryDocumentTheBuilderWrites) {
  for (const auto& v : testdata::Variants()) {
    SCOPED_TRACE(v.name);
    auto doc = Build(v.options, v.params);
    ASSERT_TRUE(doc) << doc.error().Text();
    auto parsed = engine::Parse(*doc);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().Text());
  }
}

}  // namespace
}  // namespace orlix::xcfg
