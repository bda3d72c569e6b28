#pragma once

// A short, repeatable fuzz run for the readers of outside input: a seeded
// mutation loop over a valid sample, bounded by a count of iterations (not by
// time), so every run tries the same inputs and a failure names the one that
// failed.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <functional>
#include <random>

namespace zt::test {

// Each input is the sample changed in one to four places: bytes flipped,
// dropped, repeated, or a hostile token put in (the caller's tokens, plus
// bytes that break text: NUL, a lone UTF-8 lead byte, CR, LF).
inline QByteArray mutate(const QByteArray &sample, std::mt19937 &rng, const QList<QByteArray> &tokens) {
  QByteArray out = sample;
  static const QList<QByteArray> always{QByteArray(1, '\0'), "\xC3", "\xFF\xFE", "\r", "\n", "\r\n"};
  auto pick = [&rng](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(rng() % quint32(n)); };
  const int changes = 1 + int(rng() % 4);
  for (int c = 0; c < changes; ++c) {
    const qsizetype at = pick(out.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (!out.isEmpty()) out[std::min(at, out.size() - 1)] ^= char(1u << (rng() % 8));
        break;
      case 1:
        out.remove(at, pick(16) + 1);
        break;
      case 2: {
        const qsizetype from = pick(out.size()), len = std::min<qsizetype>(pick(64) + 1, out.size() - from);
        const QByteArray slice = out.mid(from, len);
        for (int k = int(rng() % 8); k >= 0; --k) out.insert(at, slice);
        break;
      }
      case 3:
        out.insert(at, always[pick(always.size())]);
        break;
      default:
        if (!tokens.isEmpty()) out.insert(at, tokens[pick(tokens.size())]);
        break;
    }
  }
  return out;
}

// Runs `check` on the sample and on `iterations` mutations of it.
inline void fuzz(const QByteArray &sample, int iterations, quint32 seed, const QList<QByteArray> &tokens,
                 const std::function<void(const QByteArray &)> &check) {
  std::mt19937 rng(seed);
  check(sample);
  for (int i = 0; i < iterations && !::testing::Test::HasFatalFailure(); ++i) {
    const QByteArray input = mutate(sample, rng, tokens);
    SCOPED_TRACE("iteration " + std::to_string(i) + ": " + input.left(200).toPercentEncoding().toStdString());
    check(input);
    if (::testing::Test::HasFailure()) return;  // one named failure is enough
  }
}

}  // namespace zt::test
