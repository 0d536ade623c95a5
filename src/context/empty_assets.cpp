// Host-only builds embed no page.
#include "context/assets.h"

namespace corvane {

const EmbeddedAssetTable& embedded_asset_table() {
  static const EmbeddedAssetTable table{};
  return table;
}

}  // namespace corvane
