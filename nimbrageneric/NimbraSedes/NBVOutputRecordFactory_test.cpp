#include "nimbrageneric/NimbraSedes/NBVOutputRecordFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordNames.h"

namespace {

TEST(NBVOutputRecordFactoryTest, EveryClassIsBuiltWithItsIdAndName) {
  for (const NBVOutputRecordTypeInfo& row : GetOutputRecordTypes()) {
    SCOPED_TRACE(row.class_name);
    std::unique_ptr<NBVOutputRecordBase> record(CreateOutputRecord(row.id));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->m_iOutputId.GetValue(), row.id);
    EXPECT_EQ(std::string(record->GetName()), std::string(row.name_text).substr(0, 31));
    EXPECT_EQ(FindOutputRecordType(row.id), &row);
  }
}

TEST(NBVOutputRecordFactoryTest, IdsWithoutAClass) {
  for (int32_t id : {8, 0, -1, -1024, -1025, 87, 119, 260}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(CreateOutputRecord(id), nullptr);
    EXPECT_EQ(FindOutputRecordType(id), nullptr);
  }
}

TEST(NBVOutputRecordFactoryTest, TableRows) {
  EXPECT_EQ(GetOutputRecordTypes().size(), 87u);
  const NBVOutputRecordTypeInfo* seek_write = FindOutputRecordType(51);
  ASSERT_NE(seek_write, nullptr);
  EXPECT_STREQ(seek_write->class_name, "SeekWriteBlockOutputNG");
  EXPECT_STREQ(seek_write->name_text, "DirectReadBlockOutput");
  EXPECT_STREQ(SeekWriteBlockOutputNGName, "DirectReadBlockOutput");
  const NBVOutputRecordTypeInfo* session = FindOutputRecordType(-1026);
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session->class_name, "LogonSessionInfoNG");
  EXPECT_STREQ(FindOutputRecordType(259)->class_name, "RunBLServiceOutput");
}

}  // namespace
