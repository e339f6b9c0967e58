#include "orders/OrderEnums.h"

#include <iterator>

#include "core/TransactionCodes.h"

namespace qz_core_ns {

namespace {

using detail::ValueName;

constexpr ValueName kOrderStatus[] = {{0, "VOID"},     {8200, "NEW"},     {8201, "ACCEPT"}, {8202, "OK"},
                                      {8203, "QV FILL"}, {8204, "HOLD"},  {8205, "DELETE"}, {8206, "EXPIRE"},
                                      {8207, "REJECT"},  {8208, "RESUBMIT"}, {8299, "No longer used 1"}};
constexpr ValueName kOrderStatusModifier[] = {{0, "None"},
                                              {1, "Unknown"},
                                              {8301, "No longer used 1"},
                                              {8302, "No longer used 2"},
                                              {8303, "No longer used 3"},
                                              {8304, "No longer used 4"},
                                              {8305, "Pending Time"},
                                              {8306, "Pending Trigger"}};
constexpr ValueName kHints[] = {{0, "HINT_NONE"},
                                {1, "HINT_DEPRECATED"},
                                {2, "HINT_REJECTED_BY_ZQ"},
                                {4, "HINT_DEPRECATED2"},
                                {8, "HINT_HEDGE_ORDER_MUST_ROUTE"},
                                {16, "HINT_POSITION_RESERVE"},
                                {32, "HINT_ORDERSOURCE_IS_MANUAL"},
                                {64, "HINT_PLACED_BY_VMB"},
                                {128, "HINT_SUSPENDED"}};
constexpr ValueName kOrderAction[] = {{' ', "Void"},    {'A', "Add"},     {'C', "Change"},       {'D', "Delete"},
                                      {'E', "Delete"},  {'H', "Hold"},    {'I', "Inquire"},      {'K', "Admin Delete"},
                                      {'P', "Accept"},  {'R', "Replace"}, {'S', "Submit"},       {'U', "Update"},
                                      {'X', "Admin Order Pass"}};
constexpr ValueName kPriceCheck[] = {{' ', ""}, {'N', "No"}, {'Y', "Yes"}};
constexpr ValueName kHandling[] = {{'N', "Native"}, {'S', "Synthetic"}};
constexpr ValueName kOrderFlags[] = {{1, "Away Market"},  {2, "Market To Limit"}, {4, "Short Exempt"},
                                     {8, "If Touched"},   {16, "Auction"},        {32, "Stop"},
                                     {64, "Timed"},       {128, "Non-leave"},     {256, "Passive"},
                                     {512, "Best Only"},  {1024, "Auto-agress"},  {2048, "TSTOP"},
                                     {4096, "Limit Market To Limit"}, {8192, ""}};
constexpr ValueName kCustomerType[] = {
    {0, "None"}, {1, "Member Trader"}, {2, "Clearing Acct"}, {3, "On Behalf of Other Trader"}, {4, "Customer"}};
constexpr ValueName kOrigin[] = {
    {0, "None"}, {1, "Customer"}, {2, "Non-Customer"}, {3, "House Floor Broker"}, {4, "Floor Broker"}};

constexpr ValueName kPosTypes[] = {{0, "Start of Day"}, {3, "Current"}, {4, "Correction"}, {5, "AdminFill"}};
constexpr ValueName kCrossOrderFlags[] = {{0, "QZ_CROSS_SEQUENTIAL_FAST"}, {1, "QZ_CROSS_SEQUENTIAL_GUARANTEED"}};
constexpr ValueName kFillDownloadTypes[] = {{0, "QZ_FILL_DOWNLOAD_DEFAULT"},
                                            {1, "QZ_FILL_DOWNLOAD_FILLS"},
                                            {2, "QZ_FILL_DOWNLOAD_CONFIRMS"},
                                            {3, "QZ_FILL_DOWNLOAD_POSITIONS"}};
constexpr ValueName kQuoteTypes[] = {
    {0, "QZ_DEFAULT"}, {1, "QZ_CROSS_TRADE_REQUEST"}, {2, "QZ_TRADABLE"}, {3, "QZ_INDICATIVE"}};
constexpr ValueName kHoldOrderFeatures[] = {{0, "None"}, {1, "Causes New Order ID"}, {2, "AutoSubmit"}};
constexpr ValueName kOrderPassingStates[] = {
    {0, "Default"}, {'A', "Accepted"}, {'P', "Pending"}, {'R', "Rejected"}, {'S', "Passed"}};
constexpr ValueName kOrderTypes[] = {{' ', "Void"}, {'B', "OCO"},        {'C', "CMO"},   {'L', "Limit"},
                                     {'M', "Mkt"},  {'O', "BatchOrder"}, {'Q', "Quote"}, {'S', "BL"},
                                     {'T', "MTL"},  {'X', "Cross"}};
constexpr ValueName kOrderRestrictions[] = {
    {' ', "None"},       {'B', "Block"},     {'E', "Iceberg"},  {'F', "FOK"},
    {'G', "Growler"},    {'H', "FAS"},       {'I', "IOC"},      {'M', "MOC"},
    {'N', "AON"},        {'O', "MOO"},       {'V', "MV"},       {'X', "Flex"},
    {'Y', "Volatility"}, {'Z', "Basis"},     {'a', "LOO"},      {'b', "LOC"},
    {'c', "LTM"},        {'d', "LWMOL"},     {'e', "LSM"},      {'f', "AA"},
    {'g', "EM"},         {'h', "EFS"},       {'i', "EFP"},      {'j', "GC"},
    {'k', "Prof"},       {'l', "AL"},        {'m', "Wholesale"}, {'n', "One Sided"},
    {'o', "Cross"},      {'p', "Combo"},     {'q', "ExchangeForPhysicalEquityIndex"},
    {'r', "ExchangeForPhysicalFixIncome"},   {'s', "WholesaleCommitted"},
    {'t', "Interbank"},  {'v', "Internal"},  {'w', "LargeInScaleTrade"},
    {'x', "LargeInScalePackage"},            {'y', "RFC"}};
constexpr ValueName kBuySell[] = {{' ', ""}, {'B', "Buy"}, {'S', "Sell"}};
constexpr ValueName kOpenClose[] = {{'A', ""},        {'C', "Close"},    {'D', "Fill SOD"}, {'F', "FIFO"},
                                    {'M', "Manual"},  {'O', "Open"},     {'R', "Rollover"}, {'S', "SOD"},
                                    {'T', "Open/Close"}, {'U', "Close/Open"}};
constexpr ValueName kFeeCodes[] = {{' ', "None"},        {'1', "1st Year"},        {'2', "2nd Year"},
                                   {'3', "3rd Year"},    {'4', "4th Year"},        {'5', "5th Year"},
                                   {'9', "5th Plus Year"}, {'A', "Allocated"},     {'C', "Customer"},
                                   {'F', "Full Member"}, {'F', "Firm"},            {'I', "Interest Holder"},
                                   {'M', "Other"},       {'M', "Market Maker"},    {'U', "Unallocated"}};
constexpr ValueName kFillTransCodes[] = {{1000, "Trade"},
                                         {1001, "Deprecated Fast Fill"},
                                         {1002, "Trading Product Internal Fill Delete"},
                                         {1003, "Trading Product Internal Fill Adjustment"},
                                         {1004, "Deprecated Clearing Error"},
                                         {1005, "Deprecated Rollover"}};
constexpr ValueName kPartFill[] = {{'F', "Full"}, {'P', "Part"}};
constexpr ValueName kFillStatus[] = {{0, "QZ_FILL_STATUS_DOWN"},
                                     {1, "QZ_FILL_STATUS_ALIVE"},
                                     {2, "QZ_FILL_STATUS_ACTIVE"},
                                     {3, "QZ_FILL_STATUS_WAIT1"},
                                     {4, "QZ_FILL_STATUS_WAIT2"}};
constexpr ValueName kRFQActions[] = {{0, "Void"}, {' ', "Buy/Sell"}, {'B', "Buy"}, {'C', "Cross"}, {'S', "Sell"}};
constexpr ValueName kRFQStatus[] = {{0, "Void"}, {1, "OK"}, {2, "Rejected"}, {99, "Unknown"}};
constexpr ValueName kMessageSources[] = {{0, "Not Specified"}, {1, "EX:"},          {2, "Risk User:"},
                                         {3, "Risk Account:"}, {4, "Risk MGT:"},    {5, "Risk Client:"}};
constexpr ValueName kGiveupTransCodes[] = {{900, "Giveup"}, {901, "Takeup"}, {902, "Reject"}};

template <size_t N>
constexpr ValueNameTable Table(const ValueName (&rows)[N]) {
    return ValueNameTable{rows, N};
}

// The names of these values are not part of this system.
constexpr ValueNameTable kNoNames{nullptr, 0};

}  // namespace

const ValueNameTable kOrderStatusNames = Table(kOrderStatus);
const ValueNameTable kOrderStatusModifierNames = Table(kOrderStatusModifier);
const ValueNameTable kOrderHintNames = Table(kHints);
const ValueNameTable kOrderActionNames = Table(kOrderAction);
const ValueNameTable kPriceCheckNames = Table(kPriceCheck);
const ValueNameTable kHandlingNames = Table(kHandling);
const ValueNameTable kOrderFlagNames = Table(kOrderFlags);
const ValueNameTable kCustomerTypeNames = Table(kCustomerType);
const ValueNameTable kOrderOriginNames = Table(kOrigin);

#define QZ_ORDERS_ENUM_NAMES(Class, table) \
    const ValueNameTable& Class::Names() {  \
        static const ValueNameTable names = table; \
        return names;                       \
    }

QZ_ORDERS_ENUM_NAMES(AEnum_PosTypeCodes, Table(kPosTypes))
QZ_ORDERS_ENUM_NAMES(AEnum_CrossOrderFlags, Table(kCrossOrderFlags))
QZ_ORDERS_ENUM_NAMES(AEnum_FillDownloadType, Table(kFillDownloadTypes))
QZ_ORDERS_ENUM_NAMES(AEnum_QuoteStatusCodes, kNoNames)
QZ_ORDERS_ENUM_NAMES(AEnum_QuoteActionCodes, kNoNames)
QZ_ORDERS_ENUM_NAMES(AEnum_QuoteType, Table(kQuoteTypes))
QZ_ORDERS_ENUM_NAMES(AEnum_OrderSourceCodes, kNoNames)
QZ_ORDERS_ENUM_NAMES(AEnum_HoldOrderFeaturesCodes, Table(kHoldOrderFeatures))
QZ_ORDERS_ENUM_NAMES(AEnum_OrderPassingState, Table(kOrderPassingStates))
QZ_ORDERS_ENUM_NAMES(AEnum_OrderTypeCodes, Table(kOrderTypes))
QZ_ORDERS_ENUM_NAMES(AEnum_OrderResCodes, Table(kOrderRestrictions))
QZ_ORDERS_ENUM_NAMES(BuySellCodesEnum, Table(kBuySell))
QZ_ORDERS_ENUM_NAMES(AEnum_OpenCloseCodes, Table(kOpenClose))
QZ_ORDERS_ENUM_NAMES(AEnum_FeeCodes, Table(kFeeCodes))
QZ_ORDERS_ENUM_NAMES(AEnum_FillTransCodes, Table(kFillTransCodes))
QZ_ORDERS_ENUM_NAMES(AEnum_PartFillCodes, Table(kPartFill))
QZ_ORDERS_ENUM_NAMES(AEnum_FillStatusCodes, Table(kFillStatus))
QZ_ORDERS_ENUM_NAMES(AEnum_RFQActionCodes, Table(kRFQActions))
QZ_ORDERS_ENUM_NAMES(AEnum_RFQStatusCodes, Table(kRFQStatus))
QZ_ORDERS_ENUM_NAMES(AEnum_OrderStatusMessageSource, Table(kMessageSources))
QZ_ORDERS_ENUM_NAMES(AEnum_GiveupTransCodes, Table(kGiveupTransCodes))

#undef QZ_ORDERS_ENUM_NAMES

std::string AEnum_IntTrnCodes::AsString(int32_t v) { return TransactionCodeName(v); }

}  // namespace qz_core_ns
