/*
 * Generates the command structs by expanding each field list three times: into data members, into
 * a static table of FieldSpec, and into the body of visit. visit is the hinge between the structs
 * and the JSON code, since it hands a functor each spec together with the matching member, so one
 * writer and one reader serve all the field commands. The structs meet in the EngineCommand
 * variant, with JobLine as the subset that starts jobs. command_line turns a variant into text;
 * parse_command_line turns text into a command, a rejection tied to a job id, or a plain reason.
 */
#pragma once
// The command lines the long-lived engine reads on its stdin, defined once for both
// programs. Each command's fields are one X-list below (member and wire key, the page's
// camelCase argument, type, required or optional); the structs, the native writer, the
// engine's reader and the dispatcher's parameter lists are all made from those lists.
//
// Wire form: one compact JSON object per line, "cmd" first, then the fields in list
// order. A required field is always written; an optional one only when it holds a
// value, never as null. The reader takes keys in any order and ignores unknown ones.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace contract {

// The third column of the X-lists names these enumerators. A new one needs a ValueOf
// specialization, a case in has_type and one in type_name, and write_value and read_value
// overloads if its C++ type is new. Without the has_type case the reader would refuse the field
// whatever its value, because that function ends in false.
enum class FieldType : std::uint8_t {
  text,       // JSON string
  flag,       // true or false
  number,     // a finite JSON number, read as a double
  // A number written with a fraction or exponent, such as 3.0, is refused even when its value is
  // whole.
  count,      // a JSON integer from 0 to 4294967295
  // One element of another type makes the whole field mistyped; nothing is dropped or converted.
  text_list,  // array of strings
  json_list,  // array of any JSON values, passed through as sent
  flag_map,   // object of text -> boolean
};

// Describes one field of one command. The instances are built from the X-lists, so a spec and the
// struct member it describes cannot drift apart.
struct FieldSpec {
  // Spelled exactly like the struct member, since the macros turn the member's name into this
  // text.
  std::string_view wire;  // snake_case key on the command line
  // Neither the writer nor the reader looks at this name; on the command line only the wire key
  // counts.
  std::string_view page;  // camelCase argument of the launching command
  // Decides which JSON values has_type accepts before read_value converts them. The member's C++
  // type comes from the same X entry, so a value that passes here fits the member.
  FieldType type;
  // Only the reader consults this flag, to tell an error from a permitted gap. The writer goes by
  // whether the member is a std::optional, and the two agree because both come from the fourth
  // column.
  bool required;
};

using FlagMap = std::map<std::string, bool>;

// A list of any JSON values, each kept as its compact JSON text and written back
// unchanged (this header stays free of the JSON library).
struct JsonList {
  // Each entry must be a complete JSON value as text, so a string needs its own quotes: "\"a\"" is
  // an entry, "a" is not and makes command_line fail.
  std::vector<std::string> items;
  // Compares texts, not JSON values: {"a":1} and {"a": 1} differ because of the space. Entries
  // that came from the reader are already compact, so entries built by hand must be compact as
  // well to compare equal.
  bool operator==(const JsonList&) const = default;
};

// Left undefined on purpose of the lookup: an enumerator without a specialization stops the build
// at the first list that uses it.
template <FieldType T>
struct ValueOf;
// An empty string counts as present, so a required text may be empty; only job_id is also checked
// for being non-empty.
template <> struct ValueOf<FieldType::text> { using type = std::string; };
// As an optional this has three states: absent, false and true. An explicit false is written, so a
// receiver can tell it from a field that was left out.
template <> struct ValueOf<FieldType::flag> { using type = bool; };
template <> struct ValueOf<FieldType::number> { using type = double; };
template <> struct ValueOf<FieldType::count> { using type = std::uint32_t; };
// An empty list is a value of its own: as an optional it is written as [] and read back as an
// empty vector, not as an absent field.
template <> struct ValueOf<FieldType::text_list> { using type = std::vector<std::string>; };
template <> struct ValueOf<FieldType::json_list> { using type = JsonList; };
// std::map sorts by name, so the order on the wire is not kept: {"b":true,"a":false} read and
// written again gives {"a":false,"b":true}.
template <> struct ValueOf<FieldType::flag_map> { using type = FlagMap; };

// Short names for the fourth column of the lists; the macros paste them after ::contract::, so
// they must stay in this namespace.
inline constexpr bool req = true;
inline constexpr bool opt = false;

// Makes presence part of the type: Member<FieldType::flag, req> is bool, and
// Member<FieldType::count, opt> is std::optional<std::uint32_t>. The writer and reader detect the
// optional and unwrap it, so changing req to opt in a list also changes how code must access the
// member.
template <FieldType T, bool Required>
using Member = std::conditional_t<Required, typename ValueOf<T>::type, std::optional<typename ValueOf<T>::type>>;

// X(member, pageName, type, req|opt), in wire order.
#define TARNO_START_FIELDS(X)                                                                        \
  X(epub_path, epubPath, text, opt)                                                                  \
  X(epub_id, epubId, text, opt)                                                                      \
  X(target, target, text, req)                                                                       \
  X(model, model, text, req)                                                                         \
  X(glossary_mode, glossaryMode, text, req)                                                          \
  X(polish_mode, polishMode, text, req)                                                              \
  X(polish_intensity, polishIntensity, text, req)                                                    \
  X(polish_custom_instructions, polishCustomInstructions, text, req)                                 \
  X(translate_custom_instructions, translateCustomInstructions, text, req)                           \
  X(output_path, outputPath, text, opt)                                                              \
  X(polish_model, polishModel, text, opt)                                                            \
  X(glossary_fast_model, glossaryFastModel, text, opt)                                               \
  X(glossary_style_model, glossaryStyleModel, text, opt)                                             \
  X(name_policy, namePolicy, text, opt)                                                              \
  X(deep_analysis, deepAnalysis, flag, opt)                                                          \
  X(deep_terms, deepTerms, flag, opt)                                                                \
  X(series_seed_epub_id, seriesSeedEpubId, text, opt)                                                \
  X(bilingual_mode, bilingualMode, flag, opt)                                                        \
  X(bilingual_order, bilingualOrder, text, opt)                                                      \
  X(translate_temperature, translateTemperature, number, opt)                                        \
  X(deepseek_thinking, deepseekThinking, text, opt)                                                  \
  X(openai_reasoning, openaiReasoning, text, opt)                                                    \
  X(anthropic_thinking, anthropicThinking, text, opt)                                                \
  X(gemini_thinking, geminiThinking, text, opt)                                                      \
  X(chapter_concurrency, chapterConcurrency, count, opt)                                             \
  X(polish_temperature, polishTemperature, number, opt)                                              \
  X(skip_boilerplate, skipBoilerplate, flag, opt)                                                    \
  X(include_colophon, includeColophon, flag, opt)                                                    \
  X(review_translation, reviewTranslation, flag, opt)                                                \
  X(review_model, reviewModel, text, opt)                                                            \
  X(chapter_overrides, chapterOverrides, flag_map, opt)                                              \
  X(retranslate_chapter_ids, retranslateChapterIds, text_list, opt)                                  \
  X(glossary_scope, glossaryScope, flag, opt)                                                        \
  X(resplit_boundaries, resplitBoundaries, json_list, opt)                                           \
  X(collect_fields, collectFields, text_list, opt)                                                   \
  X(cost_estimate_usd, costEstimateUsd, number, opt)

// Unlike the plain start list, output_path is required here, translate_custom_instructions is
// optional, and there are no polish fields and no chapter_concurrency. The field order differs
// too, and with it the order of keys on the line. epub_path and epub_id are both optional, so
// parsing accepts a line with neither; a rule that one must be given has to be enforced by whoever
// uses the command.
#define TARNO_START_BATCH_FIELDS(X)                                                                  \
  X(epub_path, epubPath, text, opt)                                                                  \
  X(epub_id, epubId, text, opt)                                                                      \
  X(target, target, text, req)                                                                       \
  X(model, model, text, req)                                                                         \
  X(glossary_mode, glossaryMode, text, req)                                                          \
  X(output_path, outputPath, text, req)                                                              \
  X(deep_analysis, deepAnalysis, flag, opt)                                                          \
  X(series_seed_epub_id, seriesSeedEpubId, text, opt)                                                \
  X(glossary_fast_model, glossaryFastModel, text, opt)                                               \
  X(glossary_style_model, glossaryStyleModel, text, opt)                                             \
  X(name_policy, namePolicy, text, opt)                                                              \
  X(deep_terms, deepTerms, flag, opt)                                                                \
  X(bilingual_mode, bilingualMode, flag, opt)                                                        \
  X(bilingual_order, bilingualOrder, text, opt)                                                      \
  X(translate_temperature, translateTemperature, number, opt)                                        \
  X(deepseek_thinking, deepseekThinking, text, opt)                                                  \
  X(openai_reasoning, openaiReasoning, text, opt)                                                    \
  X(anthropic_thinking, anthropicThinking, text, opt)                                                \
  X(gemini_thinking, geminiThinking, text, opt)                                                      \
  X(skip_boilerplate, skipBoilerplate, flag, opt)                                                    \
  X(include_colophon, includeColophon, flag, opt)                                                    \
  X(translate_custom_instructions, translateCustomInstructions, text, opt)                           \
  X(review_translation, reviewTranslation, flag, opt)                                                \
  X(review_model, reviewModel, text, opt)                                                            \
  X(chapter_overrides, chapterOverrides, flag_map, opt)                                              \
  X(retranslate_chapter_ids, retranslateChapterIds, text_list, opt)                                  \
  X(glossary_scope, glossaryScope, flag, opt)                                                        \
  X(resplit_boundaries, resplitBoundaries, json_list, opt)                                           \
  X(collect_fields, collectFields, text_list, opt)                                                   \
  X(cost_estimate_usd, costEstimateUsd, number, opt)

// The language key is target_language here, where the other translation lists use target; a line
// with target alone is rejected because the required key is missing. The three enable_ flags are
// required, so switching a step off takes an explicit false, not an omitted key. The list has no
// output_path, and a key of that name would be ignored as unknown.
#define TARNO_START_PREVIEW_FIELDS(X)                                                                \
  X(epub_path, epubPath, text, opt)                                                                  \
  X(epub_id, epubId, text, opt)                                                                      \
  X(target_language, targetLanguage, text, req)                                                      \
  X(model, model, text, req)                                                                         \
  X(enable_glossary, enableGlossary, flag, req)                                                      \
  X(enable_voice_analysis, enableVoiceAnalysis, flag, req)                                           \
  X(enable_polish, enablePolish, flag, req)                                                          \
  X(glossary_fast_model, glossaryFastModel, text, opt)                                               \
  X(glossary_style_model, glossaryStyleModel, text, opt)                                             \
  X(name_policy, namePolicy, text, opt)                                                              \
  X(deep_terms, deepTerms, flag, opt)                                                                \
  X(series_seed_epub_id, seriesSeedEpubId, text, opt)                                                \
  X(polish_model, polishModel, text, opt)                                                            \
  X(polish_intensity, polishIntensity, text, opt)                                                    \
  X(polish_custom_instructions, polishCustomInstructions, text, opt)                                 \
  X(translate_custom_instructions, translateCustomInstructions, text, opt)                           \
  X(polish_critic_disable, polishCriticDisable, flag, opt)                                           \
  X(bilingual_mode, bilingualMode, flag, opt)                                                        \
  X(bilingual_order, bilingualOrder, text, opt)                                                      \
  X(translate_temperature, translateTemperature, number, opt)                                        \
  X(polish_temperature, polishTemperature, number, opt)                                              \
  X(deepseek_thinking, deepseekThinking, text, opt)                                                  \
  X(openai_reasoning, openaiReasoning, text, opt)                                                    \
  X(anthropic_thinking, anthropicThinking, text, opt)                                                \
  X(gemini_thinking, geminiThinking, text, opt)                                                      \
  X(resplit_boundaries, resplitBoundaries, json_list, opt)                                           \
  X(collect_fields, collectFields, text_list, opt)

// The book is given by epub_path alone, which is therefore required; there is no epub_id and no
// model key. The shortest accepted line holds cmd, job_id, epub_path and target.
#define TARNO_START_GLOSSARY_FIELDS(X)                                                               \
  X(epub_path, epubPath, text, req)                                                                  \
  X(target, target, text, req)                                                                       \
  X(glossary_fast_model, glossaryFastModel, text, opt)                                               \
  X(glossary_style_model, glossaryStyleModel, text, opt)                                             \
  X(name_policy, namePolicy, text, opt)                                                              \
  X(deep_analysis, deepAnalysis, flag, opt)                                                          \
  X(deep_terms, deepTerms, flag, opt)                                                                \
  X(series_seed_epub_id, seriesSeedEpubId, text, opt)                                                \
  X(auto_glossary, autoGlossary, flag, opt)                                                          \
  X(resplit_boundaries, resplitBoundaries, json_list, opt)                                           \
  X(collect_fields, collectFields, text_list, opt)                                                   \
  X(batch, batch, flag, opt)                                                                         \
  X(chapter_overrides, chapterOverrides, flag_map, opt)                                              \
  X(glossary_scope, glossaryScope, flag, opt)                                                        \
  X(deepseek_thinking, deepseekThinking, text, opt)                                                  \
  X(openai_reasoning, openaiReasoning, text, opt)                                                    \
  X(anthropic_thinking, anthropicThinking, text, opt)                                                \
  X(gemini_thinking, geminiThinking, text, opt)

// The head the three polish commands share.
#define TARNO_POLISH_HEAD_FIELDS(X)                                                                  \
  X(epub_id, epubId, text, req)                                                                      \
  X(target_language, targetLanguage, text, req)                                                      \
  X(model, model, text, req)                                                                         \
  X(intensity, intensity, text, req)                                                                 \
  X(custom_instructions, customInstructions, text, req)

// Shared tail of settings for the three polish commands. The caller's X is passed through, so
// these entries expand in place and their position in the outer list sets their position on the
// wire. A change here changes all three commands at once.
#define TARNO_THINKING_FIELDS(X)                                                                     \
  X(polish_temperature, polishTemperature, number, opt)                                              \
  X(deepseek_thinking, deepseekThinking, text, opt)                                                  \
  X(openai_reasoning, openaiReasoning, text, opt)                                                    \
  X(anthropic_thinking, anthropicThinking, text, opt)                                                \
  X(gemini_thinking, geminiThinking, text, opt)

// Used by start_polish and start_polish_batch but not by the preview. These are critic_disable and
// the like, without the polish_ prefix that the translation preview uses for
// polish_critic_disable.
#define TARNO_CRITIC_FIELDS(X)                                                                       \
  X(critic_model, criticModel, text, opt)                                                            \
  X(critic_disable, criticDisable, flag, opt)                                                        \
  X(critic_guidance_only, criticGuidanceOnly, flag, opt)                                             \
  X(include_analysis, includeAnalysis, flag, opt)                                                    \
  X(force_fresh, forceFresh, flag, opt)

// The only polish list with chapter_concurrency, and the one where output_path may be left out.
#define TARNO_START_POLISH_FIELDS(X)                                                                 \
  TARNO_POLISH_HEAD_FIELDS(X)                                                                        \
  X(output_path, outputPath, text, opt)                                                              \
  TARNO_CRITIC_FIELDS(X)                                                                             \
  TARNO_THINKING_FIELDS(X)                                                                           \
  X(include_colophon, includeColophon, flag, opt)                                                    \
  X(chapter_concurrency, chapterConcurrency, count, opt)                                             \
  X(cost_estimate_usd, costEstimateUsd, number, opt)

// Differs from the start_polish list in two points: output_path is required, and
// chapter_concurrency is absent, so the reader ignores that key if it is sent.
#define TARNO_START_POLISH_BATCH_FIELDS(X)                                                           \
  TARNO_POLISH_HEAD_FIELDS(X)                                                                        \
  X(output_path, outputPath, text, req)                                                              \
  TARNO_CRITIC_FIELDS(X)                                                                             \
  TARNO_THINKING_FIELDS(X)                                                                           \
  X(include_colophon, includeColophon, flag, opt)                                                    \
  X(cost_estimate_usd, costEstimateUsd, number, opt)

// Takes neither an output path nor critic settings. The five head fields are required, so a
// preview line without custom_instructions is rejected; an empty text is enough to satisfy it.
#define TARNO_START_POLISH_PREVIEW_FIELDS(X)                                                         \
  TARNO_POLISH_HEAD_FIELDS(X)                                                                        \
  TARNO_THINKING_FIELDS(X)

// Only epub_id must be present; without model the optional stays empty and the choice is left to
// the code that handles the command.
#define TARNO_RECOVER_BATCH_FIELDS(X)                                                                \
  X(epub_id, epubId, text, req)                                                                      \
  X(model, model, text, opt)

// job_id is always first and always present; the page never sends it.
#define TARNO_CANCEL_FIELDS(X)

// X(epub_path, epubPath, text, opt) becomes std::optional<std::string> epub_path{}; and the empty
// braces matter for required plain types, where a bool starts as false instead of holding an
// indeterminate value.
#define TARNO_CONTRACT_MEMBER(member, page, type, presence) \
  ::contract::Member<::contract::FieldType::type, ::contract::presence> member{};
// X(epub_path, epubPath, text, opt) becomes FieldSpec{"epub_path", "epubPath", FieldType::text,
// false} with a trailing comma. The wire key is the member's own name made into text, so renaming
// a member changes the protocol for both programs.
#define TARNO_CONTRACT_SPEC(member, page, type, presence) \
  ::contract::FieldSpec{#member, #page, ::contract::FieldType::type, ::contract::presence},
// Makes one call per field, in list order. That order fixes the order of keys written and also
// decides which of several bad fields the reader reports.
#define TARNO_CONTRACT_VISIT(member, page, type, presence) \
  f(::contract::FieldSpec{#member, #page, ::contract::FieldType::type, ::contract::presence}, self.member);

// The extra FieldSpec{} at the end of field_list exists because C++ has no zero-length arrays and
// cancel has no fields. The span leaves it out: recover_batch has an array of 3 and a span of 2,
// cancel an array of 1 and an empty span. Code should therefore use fields, not field_list. visit
// takes Self as a template parameter so that the writer can pass a const command and the reader a
// mutable one. The two void casts keep an empty list from causing unused-parameter warnings.
#define TARNO_CONTRACT_COMMAND(Name, tag_text, FIELDS)                                         \
  struct Name {                                                                                \
    static constexpr std::string_view tag = tag_text;                                          \
    static constexpr FieldSpec field_list[] = {FIELDS(TARNO_CONTRACT_SPEC) FieldSpec{}};       \
    static constexpr std::span<const FieldSpec> fields{field_list, std::size(field_list) - 1}; \
    std::string job_id;                                                                        \
    FIELDS(TARNO_CONTRACT_MEMBER)                                                              \
    template <class Self, class F>                                                             \
    static void visit(Self& self, F&& f) {                                                     \
      FIELDS(TARNO_CONTRACT_VISIT)                                                             \
      (void)self;                                                                              \
      (void)f;                                                                                 \
    }                                                                                          \
    bool operator==(const Name&) const = default;                                              \
  };

// The tags must differ from each other, since the reader builds the first alternative whose tag
// matches. A new command must also be added to EngineCommand, or its line is answered as unknown,
// and to JobLine if it starts a job.
TARNO_CONTRACT_COMMAND(StartCommand, "start", TARNO_START_FIELDS)
TARNO_CONTRACT_COMMAND(StartBatchCommand, "start_batch", TARNO_START_BATCH_FIELDS)
TARNO_CONTRACT_COMMAND(StartPreviewCommand, "start_preview", TARNO_START_PREVIEW_FIELDS)
TARNO_CONTRACT_COMMAND(StartGlossaryCommand, "start_glossary", TARNO_START_GLOSSARY_FIELDS)
TARNO_CONTRACT_COMMAND(StartPolishCommand, "start_polish", TARNO_START_POLISH_FIELDS)
TARNO_CONTRACT_COMMAND(StartPolishBatchCommand, "start_polish_batch", TARNO_START_POLISH_BATCH_FIELDS)
TARNO_CONTRACT_COMMAND(StartPolishPreviewCommand, "start_polish_preview", TARNO_START_POLISH_PREVIEW_FIELDS)
TARNO_CONTRACT_COMMAND(RecoverBatchCommand, "recover_batch", TARNO_RECOVER_BATCH_FIELDS)
TARNO_CONTRACT_COMMAND(CancelCommand, "cancel", TARNO_CANCEL_FIELDS)

// The whole line is {"cmd":"shutdown"}.
struct ShutdownCommand {
  // There is no fields member beside the tag, so FieldCommand is false for this type: the writer
  // adds nothing after cmd, and the reader returns it without asking for a job id.
  static constexpr std::string_view tag = "shutdown";
  // With no data members, two of these are always equal; the operator is needed so that the
  // variant as a whole can be compared.
  bool operator==(const ShutdownCommand&) const = default;
};

// The commands that start a job (every kind but cancel and shutdown).
using JobLine = std::variant<StartCommand, StartBatchCommand, StartPreviewCommand, StartGlossaryCommand,
                                StartPolishCommand, StartPolishBatchCommand, StartPolishPreviewCommand,
                                RecoverBatchCommand>;

using EngineCommand =
    std::variant<StartCommand, StartBatchCommand, StartPreviewCommand, StartGlossaryCommand, StartPolishCommand,
                 StartPolishBatchCommand, StartPolishPreviewCommand, RecoverBatchCommand, CancelCommand,
                 ShutdownCommand>;

// A command struct made from a field list above.
template <class C>
concept FieldCommand = requires {
  { C::fields } -> std::convertible_to<std::span<const FieldSpec>>;
  { C::tag } -> std::convertible_to<std::string_view>;
};

// The view refers to the struct's static tag, so it stays valid after the command is gone.
std::string_view command_tag(const EngineCommand& command);
std::string_view command_tag(const JobLine& command);
// Returns a copy, so the result does not depend on the lifetime of the command. JobLine leaves out
// shutdown, the one command without this member, so every alternative can answer.
std::string job_id(const JobLine& command);

// Reader texts; "{}" is the command's tag, then the field's wire key, then what it must be.
inline constexpr std::string_view kNotAnObject = "ignoring a line that is not a JSON object";
// Also used when cmd is there but is not a string, for example {"cmd":1}.
inline constexpr std::string_view kMissingCommand = "ignoring a command object without a \"cmd\" text";
// The placeholder receives the value as JSON with its quotes, so {"cmd":"foo"} gives: ignoring
// unknown command "foo".
inline constexpr std::string_view kUnknownCommand = "ignoring unknown command {}";
// Covers a job_id that is missing, not a string, or empty. No RejectedCommand is made in these
// cases, since it could not be tied to a job.
inline constexpr std::string_view kMissingJobId = "ignoring a \"{}\" command without a \"job_id\" text";
// Used for a required field that is null as well as for one that is not there. For a start line
// without target it reads: invalid "start" command: "target" is missing.
inline constexpr std::string_view kMissingField = "invalid \"{}\" command: \"{}\" is missing";
// The three placeholders are filled by position. These texts go through fmt::runtime, so a
// placeholder added here without a matching argument is not caught when compiling but throws when
// the message is made.
inline constexpr std::string_view kWrongFieldType = "invalid \"{}\" command: \"{}\" must be {}";
// The placeholder takes the what() text of the exception that stopped the writer, so bad JSON in a
// JsonList entry is reported this way too.
inline constexpr std::string_view kSerializationFailed = "JSON serialization failed: {}";

// What a value of `type` must be, as kWrongFieldType says it ("a text", "true or false" ...).
std::string_view type_name(FieldType type);

// The compact line without its line feed. A number that is not finite has no JSON
// form: it fails with kSerializationFailed.
std::expected<std::string, std::string> command_line(const EngineCommand& command);

// A start command whose job id is known but whose fields do not hold: the job fails.
struct RejectedCommand {
  // Copied from the matched struct, so it is one of the known tags and not arbitrary input.
  std::string tag;
  // Not empty when it comes from parse_command_line, because the id is checked before any field is
  // read.
  std::string job_id;
  // Holds one problem only, the first in list order; fixing that field can bring up the next one.
  std::string error;
};

// One line read back: the command, a rejected start (with its reason), or the text
// saying why the line is ignored (not an object, no "cmd", unknown command, no job id).
using ParsedLine = std::variant<EngineCommand, RejectedCommand>;
// Checks run from the outside in: object, cmd, shutdown, known tag, job_id, then fields.
// {"cmd":"recover_batch"} stops at job_id and yields the error text; adding "job_id":"j1" yields a
// RejectedCommand because epub_id is missing; adding "epub_id":"e1" as well yields the command.
// cancel has no fields, so once it has a job id it cannot be rejected. A caller must look at both
// levels: the expected first, then which alternative the ParsedLine holds.
std::expected<ParsedLine, std::string> parse_command_line(std::string_view line);

}  // namespace contract
