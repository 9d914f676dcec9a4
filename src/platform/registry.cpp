/*
 * Picks out the value types whose data Value carries in text.
 */
#include "platform/registry.h"

namespace ulvetra::registry {

bool is_string_type(ValueType type) {
  return type == ValueType::sz || type == ValueType::expand_sz || type == ValueType::multi_sz;
}

}  // namespace ulvetra::registry
