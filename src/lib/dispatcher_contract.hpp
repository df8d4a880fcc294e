#pragma once
// The launch commands' parameter lists, made from the engine contract's field lists:
// each field's camelCase argument, its type and whether it may be left out.

#include <array>

#include "common/contract/engine_commands.hpp"
#include "lib/dispatcher_table.hpp"

namespace lib {

constexpr ParamType param_type(contract::FieldType type) {
  switch (type) {
    case contract::FieldType::text: return ParamType::text;
    case contract::FieldType::flag: return ParamType::flag;
    case contract::FieldType::number: return ParamType::number;
    case contract::FieldType::count: return ParamType::whole;
    case contract::FieldType::text_list: return ParamType::text_list;
    case contract::FieldType::json_list: return ParamType::any_list;
    case contract::FieldType::flag_map: return ParamType::flag_map;
  }
  return ParamType::any;
}

template <contract::FieldCommand C>
constexpr std::array<ParamSpec, C::fields.size()> params_of() {
  std::array<ParamSpec, C::fields.size()> params{};
  for (std::size_t i = 0; i < C::fields.size(); ++i) {
    const contract::FieldSpec& f = C::fields[i];
    params[i] = ParamSpec{f.page, param_type(f.type), !f.required};
  }
  return params;
}

}  // namespace lib
