#pragma once
// `assess-polish <chapters folder>`: how much text a polish of the book works on, and
// how many output tokens its largest request needs, so that a model whose per-request
// output limit is smaller can be warned about before anything is spent.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine::polish {

// {ok, required_output_tokens, translatable_chars}, or {ok: false, error}.
nlohmann::ordered_json assess(const std::vector<std::string>& args);

}  // namespace engine::polish
