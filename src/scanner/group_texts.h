/*
 * Holds the fixed texts and values for an item that stands for a location's small files of one
 * kind: archives and installers get their own verdict, impact and recommendation, and every other
 * kind shares the review texts. Each "{}" takes the next argument in the order noted above its
 * constant, so moving a placeholder means changing the order in which the caller passes its
 * values.
 */
#pragma once
// Texts of the items that stand for a location's small files of one kind,
// in the order the rules are written. "{}" marks a value, filled left to right.
#include <string_view>

namespace quorvane::scanner::group_text {

// Kinds of small-file group.
inline constexpr std::string_view kImages = "Screenshots & Images";
inline constexpr std::string_view kPdf = "PDF Documents";
inline constexpr std::string_view kVideos = "Videos";
inline constexpr std::string_view kAudio = "Audio Files";
inline constexpr std::string_view kArchives = "Archives & Installers";
inline constexpr std::string_view kOffice = "Office Documents";
inline constexpr std::string_view kText = "Text Files";
// Files that have no extension are grouped under kNoExtensionKey below, not under an empty
// extension.
inline constexpr std::string_view kOther = "Other Files";

// The key of files without an extension.
inline constexpr std::string_view kNoExtensionKey = "other";

// Every kind: kind, count, extension / count, extension, size.
inline constexpr std::string_view kName = "{} ({} .{} files)";
// The name takes kind, count and extension in turn; for example, "Archives & Installers", 12 and
// "zip" give "Archives & Installers (12 .zip files)". The description below drops the kind and
// adds the size as the caller formats it.
inline constexpr std::string_view kDescription = "{} .{} files totaling {}";
inline constexpr std::string_view kRecoveryMethod = "Cannot be recovered unless backed up. Use Recovery Vault.";
inline constexpr std::string_view kOwner = "You";
inline constexpr std::string_view kTimeToRebuild = "N/A \u2014 cannot be rebuilt";
inline constexpr std::string_view kSideEffects = "Files are permanently removed (use Recovery Vault for safety)";
// count, extension, category
inline constexpr std::string_view kWhyHere =
    "You have {} .{} files in your {} folder. These accumulated over time from screenshots, downloads, or app "
    "exports.";
// Unlike kWhyHere above, this text has no placeholder and is shown exactly as written.
inline constexpr std::string_view kWhatIfWrong =
    "Recovery Vault keeps these for 14 days. You can restore any of them with one click.";

// Verdicts and reasons by kind.
// count
inline constexpr std::string_view kArchivesVerdict = "\u2705 YES \u2014 {} old archives/installers";
// The archives verdict above takes only the count, and this reason takes no values at all.
inline constexpr std::string_view kArchivesReason =
    "These are compressed archives and installer packages. Usually one-time-use files you've already extracted or "
    "installed.";
// count, extension, category
inline constexpr std::string_view kImagesOnDesktopVerdict = "\u26a0\ufe0f REVIEW \u2014 {} {} files on your {}";
// count, size
inline constexpr std::string_view kImagesOnDesktopReason =
    "These are {} image files totaling {}. Many may be screenshots you no longer need. Review before "
    "bulk-deleting.";
// This images verdict takes no values, while the desktop variant above takes count, extension and
// category, and its reason takes count and size.
inline constexpr std::string_view kImagesVerdict = "\u26a0\ufe0f REVIEW \u2014 Check if you need these";
// count
inline constexpr std::string_view kImagesReason = "{} image files. May include personal photos.";
// count, size
inline constexpr std::string_view kVideosVerdict = "\u26a0\ufe0f REVIEW \u2014 {} video files ({})";
// The video verdict above takes count and then size, as the audio verdict does; both reasons are
// fixed.
inline constexpr std::string_view kVideosReason =
    "Video files may be personal recordings or downloads. Check before removing.";
// count, size
inline constexpr std::string_view kAudioVerdict = "\u26a0\ufe0f REVIEW \u2014 {} audio files ({})";
inline constexpr std::string_view kAudioReason =
    "Audio files may be personal music or recordings. Check before removing.";
// count
inline constexpr std::string_view kPdfVerdict = "\u26a0\ufe0f REVIEW \u2014 {} PDF documents";
inline constexpr std::string_view kPdfReason =
    "PDF documents may contain important information. Review before removing.";
// count, extension
inline constexpr std::string_view kFilesVerdict = "\u26a0\ufe0f REVIEW \u2014 {} .{} files";
// Like the verdict above, this reason takes count and then extension; for example, 7 and "dat"
// give "7 files of type .dat".
inline constexpr std::string_view kFilesReason = "{} files of type .{}. Review contents.";

// Archives & Installers / every other kind.
inline constexpr std::string_view kArchivesImpact = "None. These are typically one-time-use files.";
// Each pair that follows has two texts: the Archives one is for that kind alone and the Other one
// is for every other kind, so both texts of a pair must change together.
inline constexpr std::string_view kOtherImpact = "Check if any of these files contain personal data you want to keep.";
inline constexpr std::string_view kArchivesRecommendation = "Clean";
inline constexpr std::string_view kOtherRecommendation = "Review First";
inline constexpr std::string_view kArchivesActionLabel = "Remove";
inline constexpr std::string_view kOtherActionLabel = "Review";
inline constexpr std::string_view kArchivesRisk = "None";
inline constexpr std::string_view kOtherRisk = "Low";
inline constexpr std::string_view kArchivesReasoning1 = "Typically one-time-use files";
inline constexpr std::string_view kArchivesReasoning2 = "Archives/installers already used";
inline constexpr std::string_view kOtherReasoning1 = "May contain personal data";
inline constexpr std::string_view kOtherReasoning2 = "Review before removing";
// size, count
inline constexpr std::string_view kReasoningTotal = "Total: {} across {} files";
// kReasoningTotal above takes the size before the count, which is the reverse of the verdicts
// above; for example, a size and 12 give "Total: <size> across 12 files".
inline constexpr std::string_view kArchivesEvidence1 = "\u2713 Typically disposable file type";
// count
inline constexpr std::string_view kArchivesEvidence2 = "\u2713 {} files, likely accumulated over time";
// count
inline constexpr std::string_view kOtherEvidence1 = "\u26a0 {} files \u2014 may include personal content";
// The second evidence line for other kinds is fixed, while the first one takes the count.
inline constexpr std::string_view kOtherEvidence2 = "\u26a0 Review recommended before batch removal";
inline constexpr std::string_view kArchivesWhyRecommended =
    "These are typically installer packages or archives you've already used. They take up space with no ongoing "
    "purpose.";
// count, extension, size
inline constexpr std::string_view kOtherWhyRecommended =
    "You have {} .{} files that collectively use {}. Review them to decide which to keep.";
// The archives value, 85, is higher than the 60 given to every other kind, in line with the
// "Clean" recommendation for archives against "Review First" for the rest.
inline constexpr unsigned kArchivesConfidence = 85;
inline constexpr unsigned kOtherConfidence = 60;

}  // namespace quorvane::scanner::group_text
