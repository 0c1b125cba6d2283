// velmora-release: the translation team's tool for the release signing key
// and the builds tree that the updater reads.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/system.h"
#include "platform/text.h"
#include "release_signing.h"

namespace fs = std::filesystem;

namespace {

// Turns one command line into one signing operation. main lets CLI11 fill a set of strings, then
// passes them to the run_ function of the chosen subcommand, whose return value becomes the exit
// code. The run_ functions convert paths from UTF-8, leave the cryptography and tree layout to
// release_signing, and print the results. Failures travel as exceptions up to main. Exit code 0 is
// success, 1 a failed operation or verification, and 2 a command line that does not parse.
constexpr const char* DESCRIPTION = R"(Release signing for the Velmora translation updater.

  keygen   make a new release key pair: the private key (PKCS#8 PEM; keep it
           secret, outside any repository) and the .pub key file that the
           build reads (-DVELMORA_RELEASE_KEY=...).
  sign     write FILE.sig: the signature of FILE for its place in the builds
           tree (--context "versions" or "{version}/patch.zip").
  publish  lay out a builds tree from a releases folder. The releases folder
           holds one entry per version:
               RELEASES/1.2/patch.zip      (a folder named after the version)
               RELEASES/1.3.zip            (or an archive named after it)
           Names starting with "." are skipped; anything else is an error.
           OUT (a new or empty folder) receives:
               versions, versions.sig      (every version, oldest first)
               1.2/patch.zip, 1.2/patch.zip.sig, ...
           Upload OUT as the builds folder of the server.
  verify   check a builds tree against a .pub key file.)";

// The private key is written first and the public key file is then derived from the same key in
// memory, so the two belong together.
int run_keygen(const std::string& private_path, const std::string& public_path) {
  auto key = release_signing::generate_key();
  fs::path pub = platform::path_from_utf8(public_path);
  // This check comes before either file is written, so a refusal does not leave behind a private
  // key without its public half.
  if (fs::exists(pub)) throw std::runtime_error(public_path + " exists already; it is not overwritten");
  release_signing::write_private_key(key.get(), platform::path_from_utf8(private_path));
  // A bare name such as release.pub has no folder part, so there is nothing to create.
  if (pub.has_parent_path()) fs::create_directories(pub.parent_path());
  std::ofstream out(pub, std::ios::binary);
  out << update_guard::format_key_file(release_signing::key_file_for(key.get()));
  // Closing flushes the buffer, so the test below also catches errors that appear only when the
  // data reaches the disk. A failed open ends up there too.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + public_path);
  std::cout << "private key: " << private_path << "\npublic key file: " << public_path << "\n";
  return 0;
}

// The context is passed on as given, not derived from the file's path: a file at work/new.zip can
// be signed for the place 1.3/patch.zip.
int run_sign(const std::string& key_path, const std::string& context, const std::string& file) {
  auto key = release_signing::read_private_key(platform::path_from_utf8(key_path));
  fs::path sig = release_signing::write_signature_file(key.get(), platform::path_from_utf8(file), context);
  std::cout << platform::utf8(sig) << "\n";
  return 0;
}

int run_publish(const std::string& key_path, const std::string& releases, const std::string& out) {
  auto key = release_signing::read_private_key(platform::path_from_utf8(key_path));
  auto published =
      release_signing::publish(key.get(), platform::path_from_utf8(releases), platform::path_from_utf8(out));
  for (const auto& release : published) std::cout << release.version << "/patch.zip\n";
  // Taking the last entry as the newest relies on publish() returning the versions oldest first.
  std::cout << "versions: " << published.size() << " release(s), newest " << published.back().version << "\n";
  return 0;
}

// Prints all results before deciding the exit code: passes go to stdout, problems to stderr, and a
// single problem is enough to return 1.
int run_verify(const std::string& pub_path, const std::string& builds) {
  update_guard::KeyFile key = update_guard::read_key_file(platform::path_from_utf8(pub_path));
  std::vector<std::string> checked;
  auto problems = release_signing::verify_tree(platform::path_from_utf8(builds), key.public_key, &checked);
  for (const auto& ok : checked) std::cout << "ok " << ok << "\n";
  for (const auto& problem : problems) std::cerr << "FAILED " << problem << "\n";
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{DESCRIPTION, "velmora-release"};
  // CLI11's own path checks read the text in the C locale on MinGW; the
  // arguments here are UTF-8.
  const CLI::Validator existing_file(
      [](std::string& s) {
        // For CLI11 an empty string means the value is accepted; other text is the error message.
        return std::filesystem::is_regular_file(platform::path_from_utf8(s)) ? std::string()
                                                                             : "File does not exist: " + s;
      },
      "FILE");
  const CLI::Validator existing_folder(
      [](std::string& s) {
        return std::filesystem::is_directory(platform::path_from_utf8(s)) ? std::string()
                                                                          : "Directory does not exist: " + s;
      },
      "DIR");
  // Exactly one subcommand must be given, which the dispatch at the end of main depends on.
  app.require_subcommand(1);

  // The options store into these strings during parsing. Subcommands can share key_path and
  // public_path because only one of them runs.
  std::string private_path, public_path, key_path, context, file, releases, out, builds;
  auto* keygen = app.add_subcommand("keygen", "make a new release key pair");
  keygen->add_option("--private", private_path, "private key file to create (PKCS#8 PEM)")->required();
  keygen->add_option("--public", public_path, "key file for the build to create (.pub)")->required();

  auto* sign = app.add_subcommand("sign", "write FILE.sig for a context");
  sign->add_option("--key", key_path, "private key (PEM)")->required()->check(existing_file);
  sign->add_option("--context", context, "\"versions\" or \"{version}/patch.zip\"")->required();
  sign->add_option("FILE", file, "file to sign")->required()->check(existing_file);

  auto* publish = app.add_subcommand("publish", "lay out a signed builds tree from a releases folder");
  publish->add_option("--key", key_path, "private key (PEM)")->required()->check(existing_file);
  publish->add_option("RELEASES", releases, "folder with one {version}/patch.zip or {version}.zip per release")
      ->required()
      ->check(existing_folder);
  // There is no existing_folder check here because OUT may still have to be created.
  publish->add_option("OUT", out, "new or empty folder for the builds tree")->required();

  auto* verify = app.add_subcommand("verify", "check a builds tree against a public key file");
  verify->add_option("--public", public_path, "key file (.pub)")->required()->check(existing_file);
  verify->add_option("BUILDS", builds, "builds tree")->required()->check(existing_folder);

  try {
    // UTF-8 arguments: on Windows argv is in the ANSI code page. CLI11 takes
    // them in reverse order, without the program name.
    std::vector<std::string> args = platform::command_line_utf8(argc, argv);
    // For "velmora-release verify --public k.pub builds" the reversed list is builds, k.pub,
    // --public, verify, velmora-release, so pop_back() removes the program name.
    std::reverse(args.begin(), args.end());
    if (!args.empty()) args.pop_back();
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives as a ParseError, with code 0. app.exit() prints the help or
    // the error, and every nonzero CLI11 code becomes 2, which keeps 1 for failed operations.
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  try {
    // A subcommand converts to true if it was parsed. With the first three ruled out, only verify
    // is left.
    if (*keygen) return run_keygen(private_path, public_path);
    if (*sign) return run_sign(key_path, context, file);
    if (*publish) return run_publish(key_path, releases, out);
    return run_verify(public_path, builds);
  } catch (const std::exception& e) {
    std::cerr << "velmora-release: " << e.what() << "\n";
    return 1;
  }
}
