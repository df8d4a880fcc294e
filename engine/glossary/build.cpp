/*
 * Writes the model requests for a book's glossary and turns the answers into one glossary record.
 * build_prompts packs the chapters into passages and makes a prompt for each, then one for the
 * voice. The caller sends them and hands the answers to merge_answers in the same order, because
 * prompt and answer are matched by index. Records are reduced to known fields, and those with the
 * same key are folded together. keep_user_entries then lays the result over the glossary the book
 * already had.
 */
#include "engine/glossary/build.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

namespace engine::glossary {

namespace {

// A passage is a few chapters, or a part of a long one, cut at a paragraph.
constexpr std::size_t kPassageChars = 12000;
// Without the whole-book term scan, terms are asked of the book's opening only.
constexpr std::size_t kOpeningPassages = 2;
// What the voice analysis reads: the book's opening.
constexpr std::size_t kVoiceSampleChars = 12000;

constexpr std::string_view kExtractSystem =
    "{opening} for its translation into {target}. Read the passage and answer with one JSON object and nothing "
    "else. Its members are arrays, empty when the passage holds nothing of the kind:\n{members}"
    "Take only what the passage holds; write every name and term exactly as the passage spells it.";
constexpr std::string_view kNamesMember = "- \"names\": names of characters, places and organisations.\n";
// This text goes through fmt itself, so its literal braces are doubled. The members without
// placeholders are appended as they are and use single braces; doubling those would show the model
// two.
constexpr std::string_view kRenderingsMember =
    "- \"name_renderings\": for each name, {{\"source\": the name, \"target_rendering\": how it is written in "
    "{target}, \"keep_latin\": true when it stays in Latin letters, \"translate_meaning\": true when its meaning is "
    "translated, \"notes\": a short note or \"\"}}. {policy}\n";
constexpr std::string_view kTermsMember =
    "- \"terms\": invented or domain words, {\"term\", \"description\", \"suggested_translation\"}.\n";
constexpr std::string_view kPhrasesMember =
    "- \"idiomatic_phrases\": turns of phrase the author repeats, {\"phrase\", \"suggested_translation\", "
    "\"frequency\": \"frequent\", \"occasional\" or \"rare\", \"context\"}.\n";
constexpr std::string_view kCulturalMember =
    "- \"cultural_notes\": things that need deliberate handling in translation, {\"reference\", \"category\", "
    "\"handling_advice\"}.\n";
constexpr std::string_view kDomesticate = "Invented names built from ordinary words: translate their meaning.";
constexpr std::string_view kPreserve = "Invented names built from ordinary words: keep them unchanged.";
constexpr std::string_view kPolicyAuto = "Invented names built from ordinary words: judge each one.";
constexpr std::string_view kExtractUser = "Passage:\n\n{}";

// A format string as well, hence the doubled braces around the JSON shapes.
constexpr std::string_view kVoiceSystem =
    "{opening} for its translation into {target}. Answer with one JSON object and nothing else: \"voice_profile\": "
    "{{\"tone\", \"register\", \"narrator_pov\", \"sentence_rhythm\", \"humor_type\", \"pacing\" (texts), "
    "\"signature_devices\", \"period_markers\" (arrays of texts)}}, \"character_voices\": [{{\"name\", "
    "\"speech_traits\", \"register\", \"signature_phrases\" (array), \"gender\": \"feminine\", \"masculine\" or "
    "\"nonbinary\" when the book makes it clear}}], \"style_examples\": [{{\"source_passage\", "
    "\"exemplary_translation\", \"why_this_works\", \"category\": \"dialogue\", \"narration\", \"humor\" or "
    "\"description\"}}].";
constexpr std::string_view kVoiceUser = "Passages from the book:\n\n{}";

// Folds byte by byte. In the C locale that changes A to Z only, so accented and non-Latin letters
// keep their case and keys that differ there stay apart.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The book cut into passages: whole chapters while they fit, long ones at paragraphs.
std::vector<std::string> passages_of(const std::vector<ChapterText>& chapters) {
  // Starts with one empty passage so that `add` has a last one to look at.
  std::vector<std::string> out(1);
  const auto add = [&](std::string_view piece) {
    // Sizes are in bytes and the blank line between pieces is not counted beforehand. Pieces of
    // 7000 and 4000 share a passage of 11002; a further 2000 would make 13002, over 12000, and
    // opens a new one. The test for an empty passage lets a single oversized paragraph in whole,
    // in a passage of its own.
    if (!out.back().empty() && out.back().size() + piece.size() > kPassageChars) out.emplace_back();
    if (!out.back().empty()) out.back() += "\n\n";
    out.back() += piece;
  };
  for (const ChapterText& c : chapters) {
    if (c.text.size() <= kPassageChars) {
      if (!trimmed(c.text).empty()) add(c.text);
      continue;
    }
    // The paragraphs of a long chapter go through the same `add`, so the first ones may fill up
    // the passage the chapter before it left open.
    for (std::size_t at = 0; at < c.text.size();) {
      std::size_t end = c.text.find("\n\n", at);
      if (end == std::string::npos) end = c.text.size();
      add(std::string_view(c.text).substr(at, end - at));
      // Steps over the blank line. After the last paragraph this lands beyond the size, which ends
      // the loop.
      at = end + 2;
    }
  }
  // A book without text leaves the starting passage empty; dropping it means no request is made
  // for nothing.
  if (out.back().empty()) out.pop_back();
  return out;
}

// A missing field and one of another type both give an empty string, so callers test for emptiness
// alone.
std::string text_of(const Json& r, const char* key) {
  const auto it = r.find(key);
  return it != r.end() && it->is_string() ? trimmed(it->get<std::string>()) : std::string();
}

// Only a JSON true counts; the text "true" gives false.
bool flag_of(const Json& r, const char* key) {
  const auto it = r.find(key);
  return it != r.end() && it->is_boolean() && it->get<bool>();
}

// The result is an array in every case, with blank and non-text elements dropped.
Json texts_of(const Json& r, const char* key) {
  Json out = Json::array();
  const auto it = r.find(key);
  if (it == r.end() || !it->is_array()) return out;
  for (const Json& e : *it) {
    if (e.is_string() && !trimmed(e.get<std::string>()).empty()) out.push_back(trimmed(e.get<std::string>()));
  }
  return out;
}

// A model's record with only the fields of its kind, each of its type.
std::optional<Json> clean_record(std::string_view list, const Json& r) {
  if (!r.is_object()) return std::nullopt;
  Json out = Json::object();
  if (list == kTerms) {
    out = {{"term", text_of(r, "term")}, {"description", text_of(r, "description")}};
    // An optional field is left out when blank, so a later answer for the same term can still
    // supply it.
    if (const auto t = text_of(r, "suggested_translation"); !t.empty()) out["suggested_translation"] = t;
  } else if (list == kRenderings) {
    out = {{"source", text_of(r, "source")},
           {"target_rendering", text_of(r, "target_rendering")},
           {"keep_latin", flag_of(r, "keep_latin")},
           {"translate_meaning", flag_of(r, "translate_meaning")}};
    if (const auto n = text_of(r, "notes"); !n.empty()) out["notes"] = n;
  } else if (list == kPhrases) {
    std::string frequency = text_of(r, "frequency");
    // A value outside the three allowed becomes empty, which ListMerge treats as open to a later
    // answer.
    if (frequency != "frequent" && frequency != "occasional" && frequency != "rare") frequency.clear();
    out = {{"phrase", text_of(r, "phrase")},
           {"suggested_translation", text_of(r, "suggested_translation")},
           {"frequency", frequency},
           {"context", text_of(r, "context")}};
  } else if (list == "cultural_notes") {
    out = {{"reference", text_of(r, "reference")}, {"category", text_of(r, "category")},
           {"handling_advice", text_of(r, "handling_advice")}};
  } else if (list == "character_voices") {
    out = {{"name", text_of(r, "name")},
           {"speech_traits", text_of(r, "speech_traits")},
           {"register", text_of(r, "register")},
           {"signature_phrases", texts_of(r, "signature_phrases")}};
    // An unusable gender is left out, not stored blank, so readers find either one of the three
    // values or no field.
    if (const auto g = text_of(r, "gender"); g == "feminine" || g == "masculine" || g == "nonbinary") out["gender"] = g;
    // Voices and style examples are checked on their own identifying field and return here, before
    // the entry_key test that serves the glossary lists.
    if (out["name"].get<std::string>().empty()) return std::nullopt;
    return out;
  } else if (list == "style_examples") {
    std::string category = text_of(r, "category");
    // Unlike an unknown frequency, an unknown category gets a definite value, so a later answer
    // for the same passage does not replace it.
    if (category != "dialogue" && category != "humor" && category != "description") category = "narration";
    out = {{"source_passage", text_of(r, "source_passage")},
           {"exemplary_translation", text_of(r, "exemplary_translation")},
           {"why_this_works", text_of(r, "why_this_works")},
           {"category", category}};
    if (out["source_passage"].get<std::string>().empty()) return std::nullopt;
    return out;
  }
  // A record without a key could not be matched or merged, so it is dropped.
  if ((list == "cultural_notes" ? text_of(out, "reference") : entry_key(list, out)).empty()) return std::nullopt;
  return out;
}

// Decides which entries count as the same. Names and references ignore case, so "Boxing Day" and
// "boxing day" are one cultural note; a style example is compared by its exact passage.
std::string key_of(std::string_view list, const Json& entry) {
  if (list == "cultural_notes") return lower(text_of(entry, "reference"));
  if (list == "character_voices") return lower(text_of(entry, "name"));
  if (list == "style_examples") return text_of(entry, "source_passage");
  return lower(entry_key(list, entry));
}

// Entries of one list, first wording of each key kept, in the order met.
class ListMerge {
 public:
  explicit ListMerge(std::string_view list) : list_(list) {}
  // Takes one raw element of a model's array. Names are plain strings and the other lists hold
  // records, so each is cleaned its own way before the shared lookup by key.
  void add(const Json& raw) {
    Json entry;
    if (list_ == kNames) {
      if (!raw.is_string() || trimmed(raw.get<std::string>()).empty()) return;
      entry = trimmed(raw.get<std::string>());
    } else {
      auto clean = clean_record(list_, raw);
      if (!clean) return;
      entry = std::move(*clean);
    }
    const std::string key = key_of(list_, entry);
    const auto seen = index_.find(key);
    if (seen == index_.end()) {
      index_.emplace(key, out_.size());
      out_.push_back(std::move(entry));
      return;
    }
    // A later answer fills what the first left empty, never changes what it said.
    Json& first = out_[seen->second];
    // Names are strings with nothing to fill in, so the first spelling stands.
    if (!first.is_object()) return;
    for (const auto& [k, v] : entry.items()) {
      // Only a missing field or an empty string counts as open. A false flag or an empty array
      // from the first answer stays, even if a later answer has more to say.
      if (!first.contains(k) || (first[k].is_string() && first[k].get<std::string>().empty())) first[k] = v;
    }
  }
  // Empties the list but leaves index_ as it was, so this is called once, after the last add.
  Json take() { return std::move(out_); }

 private:
  std::string_view list_;
  Json out_ = Json::array();
  // Holds positions in out_, not pointers, because out_ may move its elements as it grows.
  std::map<std::string, std::size_t> index_;
};

// merge_answers keeps one ListMerge per name here, at the same index.
constexpr std::string_view kBookLists[] = {kNames, kTerms, kRenderings, kPhrases, "cultural_notes"};

}  // namespace

// Cultural notes do not depend on collect_fields, only on `collect`. An empty set of fields
// therefore leaves just them, while no set at all means every list.
bool collects(const BuildOptions& options, std::string_view list) {
  if (!options.collect) return false;
  if (list == "cultural_notes" || !options.collect_fields) return true;
  return options.collect_fields->contains(std::string(list));
}

std::vector<Prompt> build_prompts(const std::vector<ChapterText>& chapters, const BuildOptions& options) {
  std::vector<Prompt> out;
  // No policy, or a value other than these two, tells the model to judge each name.
  const std::string_view policy = options.name_policy == std::optional<std::string>("domesticate") ? kDomesticate
                                  : options.name_policy == std::optional<std::string>("preserve") ? kPreserve
                                                                                                   : kPolicyAuto;
  if (options.collect) {
    const std::vector<std::string> passages = passages_of(chapters);
    for (std::size_t i = 0; i < passages.size(); ++i) {
      std::string members;
      if (collects(options, kNames)) members += kNamesMember;
      if (collects(options, kRenderings))
        members += fmt::format(fmt::runtime(kRenderingsMember), fmt::arg("target", options.target_language),
                               fmt::arg("policy", policy));
      // Without deep_terms only passages 0 and 1 ask for terms.
      if (collects(options, kTerms) && (options.deep_terms || i < kOpeningPassages)) members += kTermsMember;
      if (collects(options, kPhrases)) members += kPhrasesMember;
      members += kCulturalMember;
      Prompt p;
      // `members` is inserted as an argument, so fmt does not read its braces again. The same
      // holds for the book's text below.
      p.system = fmt::format(fmt::runtime(kExtractSystem), fmt::arg("opening", kExtractOpening),
                             fmt::arg("target", options.target_language), fmt::arg("members", members));
      p.user = fmt::format(fmt::runtime(kExtractUser), passages[i]);
      out.push_back(std::move(p));
    }
  }
  if (options.voice) {
    std::string sample;
    for (const ChapterText& c : chapters) {
      if (sample.size() >= kVoiceSampleChars) break;
      if (trimmed(c.text).empty()) continue;
      if (!sample.empty()) sample += "\n\n";
      // Takes what is left of the sample's allowance: after 9000 bytes and a separator the sample
      // holds 9002, so at most 2998 more are added. The separator can push a sample of 11999 to
      // 12001; without the std::min the unsigned subtraction would wrap round and let a whole
      // chapter in.
      sample += c.text.substr(0, kVoiceSampleChars - std::min(sample.size(), kVoiceSampleChars));
    }
    Prompt p;
    p.system = fmt::format(fmt::runtime(kVoiceSystem), fmt::arg("opening", kVoiceOpening),
                           fmt::arg("target", options.target_language));
    p.user = fmt::format(fmt::runtime(kVoiceUser), sample);
    p.voice = true;
    out.push_back(std::move(p));
  }
  return out;
}

// Reads from the first opening brace to the last closing one, which drops a code fence or chatter
// around the object. An answer with two separate objects is parsed as one stretch, fails and gives
// none.
std::optional<Json> answer_object(std::string_view answer) {
  const auto first = answer.find('{');
  const auto last = answer.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) return std::nullopt;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and ends in the
  // test below.
  Json j = Json::parse(answer.substr(first, last - first + 1), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// Answers are taken in prompt order, which is what makes the earliest wording in the book win. One
// that is missing or holds no object is skipped without affecting the others.
Json merge_answers(const std::vector<Prompt>& prompts, const std::vector<std::optional<std::string>>& answers,
                   const BuildOptions& options) {
  std::vector<ListMerge> lists;
  for (const std::string_view list : kBookLists) lists.emplace_back(list);
  ListMerge voices("character_voices");
  ListMerge examples("style_examples");
  std::optional<Json> voice_profile;
  bool voice_answered = false;
  for (std::size_t i = 0; i < prompts.size() && i < answers.size(); ++i) {
    if (!answers[i]) continue;
    const auto object = answer_object(*answers[i]);
    if (!object) continue;
    if (prompts[i].voice) {
      // Set even when the answer has no profile, so the voices and examples it does hold are still
      // written below.
      voice_answered = true;
      if (const auto it = object->find("voice_profile"); it != object->end() && it->is_object()) {
        Json profile = Json::object();
        for (const char* key : {"tone", "register", "narrator_pov", "sentence_rhythm", "humor_type", "pacing"})
          profile[key] = text_of(*it, key);
        profile["signature_devices"] = texts_of(*it, "signature_devices");
        profile["period_markers"] = texts_of(*it, "period_markers");
        voice_profile = std::move(profile);
      }
      for (const char* list : {"character_voices", "style_examples"}) {
        const auto it = object->find(list);
        if (it == object->end() || !it->is_array()) continue;
        for (const Json& e : *it) (std::string_view(list) == "character_voices" ? voices : examples).add(e);
      }
      continue;
    }
    for (std::size_t l = 0; l < std::size(kBookLists); ++l) {
      // A list the options leave out is ignored even if the model sent it unasked.
      if (!collects(options, kBookLists[l])) continue;
      const auto it = object->find(kBookLists[l]);
      if (it == object->end() || !it->is_array()) continue;
      for (const Json& e : *it) lists[l].add(e);
    }
  }
  Json g = empty_glossary();
  Json extracted_by = Json::object();
  for (std::size_t l = 0; l < std::size(kBookLists); ++l) {
    const std::string name(kBookLists[l]);
    // Names and terms are written even when not collected, then as empty arrays; the other lists
    // appear from here only if collected.
    if (collects(options, kBookLists[l]) || name == kNames || name == kTerms) g[name] = lists[l].take();
  }
  if (options.collect) {
    if (collects(options, kNames)) extracted_by["names"] = options.fast_model;
    if (collects(options, kTerms)) extracted_by["terms"] = options.fast_model;
  }
  if (options.voice && voice_answered) {
    if (voice_profile) g["voice_profile"] = std::move(*voice_profile);
    g["character_voices"] = voices.take();
    g["style_examples"] = examples.take();
    extracted_by["voice_profile"] = options.style_model;
    extracted_by["character_voices"] = options.style_model;
  }
  // Null marks a setting this run did not decide, and keep_user_entries then leaves the book's own
  // value in place.
  g["formality"] = nullptr;
  g["name_policy"] = options.name_policy ? Json(*options.name_policy) : Json(nullptr);
  if (options.collect_fields) {
    Json fields = Json::array();
    // Goes through the known names, so the stored order is fixed and a field it does not know is
    // left out.
    for (const std::string_view f : {kNames, kRenderings, kTerms, kPhrases}) {
      if (options.collect_fields->contains(std::string(f))) fields.push_back(f);
    }
    g["collect_fields"] = std::move(fields);
  }
  g["user_authored"] = Json::object();
  if (!extracted_by.empty()) g["extracted_by"] = std::move(extracted_by);
  return g;
}

Json keep_user_entries(const Json& existing, const Json& built) {
  // Starting from the existing glossary is what carries over its fields that `built` does not
  // have.
  Json out = existing;
  for (const auto& [k, v] : built.items()) {
    // A setting the run left to the book keeps the book's value.
    if ((k == "name_policy" || k == "formality") && v.is_null() && existing.contains(k)) continue;
    out[k] = v;
  }
  const Json authored = existing.value("user_authored", Json::object());
  // The loop above has just replaced this with the empty object merge_answers writes, so the
  // existing record of the user's entries is put back.
  out["user_authored"] = authored;
  for (const std::string_view list : {kNames, kTerms, kRenderings}) {
    const std::string name(list);
    const auto keys = authored.find(name);
    // With no keys recorded for a list, the version from `built` laid down above stands.
    if (keys == authored.end() || !keys->is_array() || keys->empty()) continue;
    std::set<std::string> mine;
    for (const Json& k : *keys) {
      if (k.is_string()) mine.insert(lower(trimmed(k.get<std::string>())));
    }
    Json merged = Json::array();
    std::set<std::string> kept;
    for (const Json& e : existing.value(name, Json::array())) {
      const std::string key = lower(entry_key(list, e));
      // Keeps the user's entries once per key and drops the earlier run's others.
      if (mine.contains(key) && kept.insert(key).second) merged.push_back(e);
    }
    for (const Json& e : built.value(name, Json::array())) {
      // Compares with the entries really kept, not the recorded keys, so a recorded key whose
      // entry is gone does not block a new one. With "Muggle" recorded and kept, built terms
      // "muggle" and "wand" give "Muggle" and "wand".
      if (!kept.contains(lower(entry_key(list, e)))) merged.push_back(e);
    }
    out[name] = std::move(merged);
  }
  return out;
}

}  // namespace engine::glossary
