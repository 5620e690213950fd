// String arrays: the String member of the array family copies pointers and
// makes the checks of its Real twin under its own condition texts.
#include <cstring>
#include <string>

#include "fmu/support/array_core.hpp"
#include "fmu/support/string_arrays.hpp"
#include "tests/fmu/support/model_code_fixture.hpp"

namespace {

using fmutest::runTrapped;

// The tests compare element pointers, not texts. Each of these four one-character strings is
// identified by its address.
char p_[] = "p", q_[] = "q", r_[] = "r", s_[] = "s";
char* const p = p_;
char* const q = q_;
char* const r = r_;
char* const s = s_;

class StringArraysTest : public fmutest::ModelCodeTest {
protected:
    // The 2 x 2 matrix with rows {p, q} and {r, s}.
    static StringArray square() {
        // Elements are set with 1-based row and column numbers. expectElements shows that the
        // storage is row by row, as {p, q, r, s}.
        StringArray a = StringAllocMatrix(2, 2);
        StringSetElement(p, a, 1, 1);
        StringSetElement(q, a, 1, 2);
        StringSetElement(r, a, 2, 1);
        StringSetElement(s, a, 2, 2);
        return a;
    }
    // The count is asserted first, so a wrong size stops the check before data is read past its
    // end. The streamed i is the 1-based position, because it was already incremented.
    static void expectElements(const StringArray& a, std::initializer_list<const char*> expected) {
        ASSERT_EQ(StringNrElements(a), static_cast<std::int32_t>(expected.size()));
        int i = 0;
        for (const char* e : expected) EXPECT_EQ(a.data[i++], e) << i;
    }
};

TEST_F(StringArraysTest, CopiesShareTheTexts) {
    // The node is pushed before the calls, so the final check shows that none of the array
    // functions leaves a frame behind or pops one.
    FunctionNameNode node{"Some.function", nullptr};
    ctx_->functionStack = &node;
    const StringArray a = square();
    expectElements(a, {p, q, r, s});
    StringArray b = StringAllocMatrix(2, 2);
    StringAssign(b, a);
    expectElements(b, {p, q, r, s});  // the same four pointers
    expectElements(StringFillScalar(q, 1, 3), {q, q, q});
    // Symmetric mirrors the upper triangle: element (2,1) takes q from (1,2), and r is dropped.
    expectElements(StringSymmetric(a), {p, q, q, s});
    expectElements(StringTranspose(a), {p, r, q, s});
    expectElements(StringClone(a), {p, q, r, s});
    EXPECT_NE(StringClone(a).data, a.data);
    expectElements(StringVectorLiteral(3, s, p, s), {s, p, s});
    // Filling with a vector adds a leading dimension of 2, so the two elements of the vector
    // appear twice in storage order.
    expectElements(StringFillArray(StringVectorLiteral(2, p, q), 1, 2), {p, q, p, q});
    expectElements(StringArrayOfArrays(2, StringVectorLiteral(2, p, q), StringVectorLiteral(2, r, s)), {p, q, r, s});
    // Concatenating along dimension 2 turns two 2 x 2 matrices into a 2 x 4 matrix with rows
    // {p,q,p,q} and {r,s,r,s}.
    expectElements(StringCat(2, 2, a, a), {p, q, p, q, r, s, r, s});
    EXPECT_EQ(StringGetElement(a, 2, 1), r);
    EXPECT_EQ(StringScalar(StringPromoteScalar(p, 2)), p);
    EXPECT_EQ(StringSize(a, 2), 2);
    // StringAllocDims(3, 4, 5, 6) gives a 4 x 5 x 6 array, so the third size is 6.
    const IntegerArray sizes = StringSizes(StringAllocDims(3, 4, 5, 6));
    EXPECT_EQ(sizes.data[2], 6);
    // a[:, 2] and a[2, :] := {s, s}.
    expectElements(StringSubscript(a, altivex::kSubscriptWhole, altivex::kSubscriptScalar, 2, altivex::kSubscriptEnd),
                   {q, s});
    // The subscripts select row 2 and every column of b. The list ends with kSubscriptEnd, and b's
    // second row becomes {s, s}.
    StringAssignSubscript(StringFillScalar(s, 1, 2), b, altivex::kSubscriptScalar, 2, altivex::kSubscriptWhole,
                          altivex::kSubscriptEnd);
    expectElements(b, {p, q, s, s});
    EXPECT_EQ(ctx_->functionStack, &node);
    ctx_->functionStack = nullptr;
    // None of the calls above printed anything.
    EXPECT_TRUE(lines().empty());
}

TEST_F(StringArraysTest, FailedChecksNameTheStringMember) {
    // These are static so the captureless lambdas given to failure can reach them. failure returns
    // the report text, which is compared with the text failed builds from the message and the
    // condition.
    static StringArray a, v2;
    a = square();
    v2 = StringVectorLiteral(2, p, q);
    EXPECT_EQ(failure([] { StringScalar(v2); }),
              failed("scalar requires exactly one element", "StringNrElements(a)==1"));
    EXPECT_EQ(failure([] { StringAssign(StringAllocVector(4), a); }),
              failed("Array dimensions did not match", "StringMatchingSizes(a,b)"));
    EXPECT_EQ(failure([] { StringArrayOfArrays(2, v2, StringAllocVector(3)); }),
              failed("Arrays in array must be of equal sizes", "StringMatchingSizes(first,next)"));
    EXPECT_EQ(failure([] { StringMatrix(StringAllocDims(3, 2, 2, 2)); }),
              failed("matrix requires size(x,i)=1 for i>2", "StringNrElements(a)==StringNrElements(res)"));
    EXPECT_EQ(failure([] { StringSymmetric(v2); }), failed("symmetric requires ndims==2", "a.ndims==2"));
    // Row 3 of a matrix with 2 rows fails the bounds check of the row index.
    EXPECT_EQ(failure([] { StringGetElement(a, 3, 1); }), failed("Index out of bounds", "(j>=1)&&(j<=dim)"));
    EXPECT_EQ(failure([] { StringSize(a, 3); }),
              failed("Size must be between 1 and ndims of array", "(i>=1)&&(i<=a.ndims)"));
}

// Arrays of records: the String field is a pointer at a byte offset of each
// record, and an array field a descriptor there.
TEST_F(StringArraysTest, RecordSlicesReadTheField) {
    // The record is five 8-byte words: a double, a pointer, and a StringArray made of ndims, a
    // dims pointer and a data pointer. The static_assert fixes this layout, which matches the 2 x
    // 5 RealArray that describes the two records below.
    struct Record {
        double x;
        char* name;
        StringArray tags;
    };
    static_assert(sizeof(Record) == 5 * 8);
    static char* tagsA[] = {p, q};
    static char* tagsB[] = {r, s};
    static std::int32_t two[] = {2};
    static Record records[2] = {{1.0, p, {1, two, tagsA}}, {2.0, r, {1, two, tagsB}}};
    static std::int32_t dims[] = {2, 5};
    static const RealArray array{2, dims, reinterpret_cast<double*>(records)};
    // The scalar slice reads the char* found at the name offset of each record, in record order.
    expectElements(StringRecordScalarSlice(array, offsetof(Record, name)), {p, r});
    // Slicing an array field gives one more dimension, records by tag count. Its elements join {p,
    // q} and {r, s}.
    const StringArray tags = StringRecordSlice(array, offsetof(Record, tags));
    EXPECT_EQ(tags.ndims, 2);
    expectElements(tags, {p, q, r, s});
    // A first dimension of 0 means no records, and the slice is refused before any byte offset is
    // read.
    static std::int32_t none[] = {0, 5};
    EXPECT_EQ(failure([] { StringRecordSlice(RealArray{2, none, nullptr}, 8); }),
              failed("Can only make record slices of non-empty arrays", "RealNrElements(a)>0"));
}

TEST_F(StringArraysTest, PrintSendsDimsAndTexts) {
    StringPrint(StringVectorLiteral(2, p, q));
    // The print sends the dimension count, then each size, then one text per line.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Dims:  1", "  2", "p", "q"}));
}

TEST_F(StringArraysTest, PointerBufferOverflowEndsTheEvaluation) {
    // A request for the full pointer buffer overflows it. The report begins with the out-of-memory
    // line and names the failed condition on the string place.
    const std::string overflow = failure([] { StringAllocVector(altivex::kStringBufferSize); });
    EXPECT_EQ(overflow.rfind("  Out of memory for strings\n", 0), 0u) << overflow;
    EXPECT_NE(overflow.find("Failed condition: currentMark.place.Stringbuffer<EndStringbuffer"), std::string::npos);
}

}  // namespace
