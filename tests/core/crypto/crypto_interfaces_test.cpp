#include "core/crypto/crypto_interfaces.h"

#include <gtest/gtest.h>

#include <functional>

namespace zuv {
namespace {

PIBigInt of(int64_t z) {
  PIBigInt value = new_bigint();
  value->lset(z);
  return value;
}

TEST(IBigInt, NewValueIsEmpty) {
  const PIBigInt x = new_bigint();
  EXPECT_TRUE(x->IsEmpty());
  EXPECT_EQ(x->Ashex(), "");
  EXPECT_EQ(x->limb_ptr(), nullptr);
  x->lset(int64_t{0});
  EXPECT_TRUE(x->IsEmpty());
  x->set_Ashex("0100");
  EXPECT_EQ(x->get_int(), 256);
  EXPECT_EQ(x->Asb64(), "AQA=");
  x->set_Asb64("AQAB");
  EXPECT_EQ(x->get_int(), 65537);
  x->set_AsBytes(std::vector<uint8_t>{0x01, 0x02});
  EXPECT_EQ(x->AsBytes(), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST(IBigInt, FunctionFormsLeaveTheReceiver) {
  struct Case {
    const char* name;
    std::function<PIBigInt(const PIBigInt&)> call;
    int64_t expected;
  };
  const PIBigInt seven = of(7);
  const Case cases[] = {
      {"add_abs", [](const PIBigInt& x) { return x->add_abs(of(-5)); }, 105},
      {"sub_abs", [](const PIBigInt& x) { return x->sub_abs(of(-5)); }, 95},
      {"add_bn", [](const PIBigInt& x) { return x->add_bn(of(-5)); }, 95},
      {"sub_bn", [](const PIBigInt& x) { return x->sub_bn(of(-5)); }, 105},
      {"add_int", [](const PIBigInt& x) { return x->add_int(3); }, 103},
      {"sub_int", [](const PIBigInt& x) { return x->sub_int(3); }, 97},
      {"mul_bn", [](const PIBigInt& x) { return x->mul_bn(of(-2)); }, -200},
      {"mul_int", [](const PIBigInt& x) { return x->mul_int(3); }, 300},
      {"div_bn", [](const PIBigInt& x) { return x->div_bn(of(7), nullptr); }, 14},
      {"div_int", [](const PIBigInt& x) { return x->div_int(-7, nullptr); }, -14},
      {"mod_bn", [](const PIBigInt& x) { return x->mod_bn(of(7)); }, 2},
      {"pow", [](const PIBigInt& x) { return x->pow(2); }, 10000},
      {"exp_mod", [&](const PIBigInt& x) { return x->exp_mod(of(3), seven, nullptr); }, 1000000 % 7},
  };
  for (const Case& c : cases) {
    const PIBigInt x = of(100);
    const PIBigInt result = c.call(x);
    ASSERT_TRUE(result) << c.name;
    EXPECT_NE(result.get(), x.get()) << c.name;
    EXPECT_EQ(result->get_int(), c.expected) << c.name;
    EXPECT_EQ(x->get_int(), 100) << c.name;
  }
  const PIBigInt rest = new_bigint();
  EXPECT_EQ(of(100)->div_bn(of(7), rest)->get_int(), 14);
  EXPECT_EQ(rest->get_int(), 2);
}

TEST(IBigInt, InPlaceFormsAndClone) {
  const PIBigInt x = new_bigint();
  const PIBigInt RR = new_bigint();
  x->exp_mod(of(4), of(13), of(497), RR);
  EXPECT_EQ(x->get_int(), 445);
  EXPECT_FALSE(RR->IsEmpty());  // the cache was filled
  x->exp_mod(of(4), of(13), of(497), RR);
  EXPECT_EQ(x->get_int(), 445);

  const PIBigInt copy = x->Clone();
  copy->add_int(copy, 1);
  EXPECT_EQ(copy->get_int(), 446);
  EXPECT_EQ(x->get_int(), 445);

  x->gcd(of(12), of(18));
  EXPECT_EQ(x->get_int(), 6);
  x->inv_mod(of(3), of(7));
  EXPECT_EQ(x->get_int(), 5);
  x->shift_l(4);
  EXPECT_EQ(x->get_int(), 80);
  EXPECT_EQ(x->mod_int(7), 3u);
  EXPECT_EQ(x->cmp_bn(of(80)), 0);
}

TEST(IBigInt, MissingArgumentIsBadInput) {
  const PIBigInt x = new_bigint();
  try {
    x->add_bn(of(1), nullptr);
    FAIL() << "no error";
  } catch (const EBnError& e) {
    EXPECT_EQ(e.err_code(), -4);
  }
  try {
    x->exp_mod(of(2), of(3), nullptr, nullptr);
    FAIL() << "no error";
  } catch (const EBnError& e) {
    EXPECT_EQ(e.err_code(), -4);
  }
}

}  // namespace
}  // namespace zuv
