/*
 * Seals and opens texts with AES-256-GCM through OpenSSL's EVP interface, using a fresh cipher
 * context per call that its unique_ptr frees. seal_text draws a random nonce, binds the prefix in
 * as additional authenticated data, and writes nonce, ciphertext and tag into one buffer that is
 * base64-encoded behind the prefix. open_text undoes those steps and tells apart a missing prefix,
 * an undecodable or too short box, and a failed tag check.
 */
#include "services/secret_cipher.hpp"

#include <openssl/evp.h>

#include <memory>

#include "platform/random.hpp"

namespace qb::services {

namespace {

// The usual GCM nonce length; the tag is kept at its full 16 bytes.
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;

// The version prefix is bound into the tag, so a text cannot be relabelled as another version.
const unsigned char* aad() { return reinterpret_cast<const unsigned char*>(protected_text_prefix.data()); }
int aad_size() { return static_cast<int>(protected_text_prefix.size()); }

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

Error crypto_failure() { return make_error("encryption failed inside the crypto library"); }

}  // namespace

Result<std::string> seal_text(const SecretKey& key, std::string_view text) {
  // GCM ciphertext is exactly as long as the text, so a 5-byte text needs a 12 + 5 + 16 = 33-byte
  // box.
  std::vector<std::uint8_t> box(nonce_size + text.size() + tag_size);
  // Each seal draws its own nonce, since GCM requires that a nonce never repeats under one key.
  QB_TRY(platform::fill_random(std::span(box.data(), nonce_size)));

  auto ctx = new_context();
  int length = 0;
  unsigned char* cipher_out = box.data() + nonce_size;
  // The cipher is chosen first so that the nonce length can be set before key and nonce go in; the
  // AAD is fed with a null output buffer, then the text, and Final completes the pass before the
  // tag is copied into the last 16 bytes.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), box.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad(), aad_size()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher_out, &length,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher_out + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tag_size,
                          box.data() + nonce_size + text.size()) != 1)
    return crypto_failure();

  return std::string(protected_text_prefix) + base64_encode(box);
}

Result<std::string> open_text(const SecretKey& key, std::string_view sealed) {
  if (!sealed.starts_with(protected_text_prefix)) return make_error(std::string(not_protected_text));
  auto box = base64_decode(sealed.substr(protected_text_prefix.size()));
  // Fewer than 28 bytes cannot hold a nonce and a tag; an empty text still seals to exactly 28.
  if (!box || box->size() < nonce_size + tag_size)
    return make_error(std::string(damaged_protected_text));

  const std::size_t cipher_size = box->size() - nonce_size - tag_size;
  std::string plain(cipher_size, '\0');
  auto ctx = new_context();
  int length = 0;
  unsigned char* plain_out = reinterpret_cast<unsigned char*>(plain.data());
  // The expected tag must be set before the final step, which is where it is compared.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonce_size, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), box->data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad(), aad_size()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain_out, &length, box->data() + nonce_size,
                        static_cast<int>(cipher_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tag_size,
                          box->data() + nonce_size + cipher_size) != 1)
    return crypto_failure();
  // The final step is where the tag is checked: another key or a changed byte fails here.
  if (EVP_DecryptFinal_ex(ctx.get(), plain_out + length, &length) != 1)
    return make_error(std::string(wrong_key_text));
  // The plaintext buffer was sized to the ciphertext length, which GCM keeps equal to the text
  // length.
  return plain;
}

}  // namespace qb::services
